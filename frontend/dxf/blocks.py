"""--blocks: every block reference of model space replaced by its content,
before the drawing is taken apart for the host, so that EXPL explodes the
curves inside them too; it takes the drawing as read.
"""
from typing import Dict, List, Tuple

from . import limits, output
from .read import layer_state, message


# nested block references deeper than this are left as they are
MAX_BLOCK_DEPTH = 16


class Unplaceable(Exception):
    """a block reference whose content ezdxf cannot place, and why"""


def _counted(types: List[str]) -> str:
    """'a 3DSOLID', '2 3DSOLIDs and a REGION'"""
    names = sorted(set(types))
    said = [f"{types.count(t)} {t}s" if types.count(t) > 1 else f"a {t}" for t in names]
    return said[0] if len(said) == 1 else ", ".join(said[:-1]) + " and " + said[-1]


def _content(insert) -> list:
    """the virtual entities an INSERT stands for, its attributes as texts;
    Unplaceable when ezdxf cannot place some of them (a 3DSOLID, which it
    cannot copy), which it would otherwise leave out without a word"""
    from ezdxf.explode import attrib_to_text, virtual_block_reference_entities
    parts = []
    skipped: Dict[str, List[str]] = {}  # what ezdxf cannot do: the types it could not do it to
    if insert.block() is None:
        raise Unplaceable(f"the drawing does not define its block {insert.dxf.name}")

    def skip(entity, why):
        what = ("copy" if "copyable" in why else "move, scale or turn" if "transformable" in why
                else "scale unevenly" if "non-uniform" in why else "place")
        skipped.setdefault(what, []).append(entity.dxftype())

    for single in insert.multi_insert() if insert.mcount > 1 else [insert]:
        parts += virtual_block_reference_entities(single, skipped_entity_callback=skip)
        parts += [attrib_to_text(a) for a in single.attribs]
    if skipped:
        said = [f"{_counted(types)}, which ezdxf cannot {what}" for what, types in skipped.items()]
        raise Unplaceable(f"block {insert.dxf.name} holds " + "; and ".join(said))
    return parts


def _whole_content(insert, depth: int, selected, found: Dict[int, list]) -> list:
    """the content of the INSERT, once every block reference in it that
    will be replaced in turn (`selected`, `depth` levels down) is known to
    be placeable too, their contents kept in `found` for then; Unplaceable
    or ezdxf's error otherwise, so that a reference stays whole or goes
    whole"""
    parts = _content(insert)
    if depth > 1:
        for e in parts:
            if e.dxftype() == "INSERT" and selected(e):
                try:
                    found[id(e)] = _whole_content(e, depth - 1, selected, found)
                except Unplaceable as err:
                    raise Unplaceable(f"in block {insert.dxf.name}, {err}") from None
    return parts


def content_size(insert, sizes: Dict[str, int], depth: int = 0) -> int:
    """how many entities the INSERT stands for, its nested references'
    content counted in their place, its attributes too; `sizes` holds the
    count of each block's content once it is known"""
    name = insert.dxf.name
    if name not in sizes:
        sizes[name] = 0  # a block that holds a reference to itself counts it as empty
        block = insert.doc.blocks.get(name) if insert.doc is not None else None
        sizes[name] = sum(content_size(e, sizes, depth + 1) if e.dxftype() == "INSERT" and depth < MAX_BLOCK_DEPTH
                          else 1 for e in block or ())
    return max(1, insert.mcount) * (sizes[name] + len(insert.attribs))


def _content_in_draw_order(layout, replaced) -> None:
    """the content of each replaced INSERT takes its place in the draw
    order (SORTENTSTABLE), and the INSERT's entry goes"""
    order = dict(layout.get_redraw_order())
    if not any(insert.dxf.handle in order for insert, _ in replaced):
        return
    for insert, parts in replaced:
        sort = order.pop(insert.dxf.handle, None)
        if sort is not None:
            order.update((e.dxf.handle, sort) for e in parts)
    layout.set_redraw_order(order)


def _content_in_groups(doc, replaced) -> None:
    """each group that held a replaced INSERT holds its content in the
    INSERT's place among its members, as it holds the path of an exploded
    entity"""
    parts_of = {insert.dxf.handle: parts for insert, parts in replaced}
    for group in doc.groups.groups() if doc.groups is not None else ():
        members = list(group)
        if not any(e.dxf.handle in parts_of for e in members):
            continue
        group.set_data([part for e in members for part in parts_of.get(e.dxf.handle, [e])])
        for e in members:
            for part in parts_of.get(e.dxf.handle, ()):
                part.append_reactor_handle(group.dxf.handle)


def explode_inserts(layout) -> Tuple[int, List[Tuple[object, str]]]:
    """Replaces every block reference of the layout by its content, as a
    CAD explode command does, nested ones too, each entity at the place of
    the INSERT in the layout's order, in the draw order and in the groups
    that held it; attached attributes become texts.
    An INSERT on a layer that is off or frozen is not selected. Returns
    how many INSERTs were replaced, and those left as they are because
    their content cannot be worked out, with the reason; one pass over
    the layout per level of nesting."""
    replaced = 0
    states: Dict[str, str] = {}
    left: Dict[int, Tuple[object, str]] = {}
    found: Dict[int, list] = {}  # the content of nested references, worked out with the reference that held them

    def selected(e) -> bool:
        if e.dxf.layer not in states:
            states[e.dxf.layer] = layer_state(layout.doc, e.dxf.layer)
        return not states[e.dxf.layer]

    sizes: Dict[str, int] = {}
    room = limits.MAX_EXPANDED
    for level in range(MAX_BLOCK_DEPTH):
        space = layout.entity_space.entities
        # (the audit's removals are still in the space, destroyed)
        inserts = [e for e in space if e.is_alive and e.dxftype() == "INSERT" and id(e) not in left]
        content = {}
        for insert in inserts:
            output.stop_point()
            if not selected(insert):
                continue
            got = found.pop(id(insert), None)
            if got is not None:
                content[id(insert)] = got
                continue
            if level == 0:
                # the references of the layout itself are counted whole,
                # nested content too: those inside them come in later passes
                size = content_size(insert, sizes)
                if size > room:
                    left[id(insert)] = (insert, f"it stands for {size} entities, more than the "
                                                f"{limits.MAX_EXPANDED} that --blocks puts in a drawing's place")
                    continue
                room -= size
            try:
                content[id(insert)] = _whole_content(insert, MAX_BLOCK_DEPTH - level, selected, found)
            except Unplaceable as err:
                left[id(insert)] = (insert, str(err))
            except Exception as err:  # a degenerate transformation, a block ezdxf cannot place
                flat = [a for a in ("xscale", "yscale", "zscale") if insert.dxf.get(a, 1) == 0]
                left[id(insert)] = (insert, f"its {flat[0][0].upper()} scale is 0, which leaves its content no size"
                                    if flat else f"ezdxf cannot place it ({message(err)})")
        if not content:
            break
        for parts in content.values():
            for e in parts:
                layout.add_entity(e)
                if e.dxftype() == "DIMENSION":
                    e.render()
        added = {id(e) for parts in content.values() for e in parts}
        rebuilt = []
        for e in space:
            if id(e) in content:
                rebuilt += content[id(e)]
            elif id(e) not in added:
                rebuilt.append(e)
        space[:] = rebuilt
        done = [(insert, content[id(insert)]) for insert in inserts if id(insert) in content]
        _content_in_draw_order(layout, done)
        _content_in_groups(layout.doc, done)
        for insert in inserts:
            if id(insert) in content:
                insert.destroy()
        replaced += len(content)
    return replaced, list(left.values())
