"""The JSON report of a run (--report FILE.json), for scripts that check
what a run, or a batch of runs, did.

    {"explode": "2.10", "project": "1.0",
     "drawings": [{"drawing": "plan.dxf", "status": "ok" | "failed" | "stopped" | "not run",
                   "error": null | "the first line of its error",
                   "outputs": ["plan_expl.dxf", "plan_expl.png"], "settings": "...", "seconds": 0.52,
                   "totals": {"entities": 13, "converted": 10, "unchanged": 3, "refused": 0,
                              "nodes_before": 338, "nodes_after": 97, "left_out": 0},
                   "entities": [{"handle": "2F", "type": "CIRCLE", "outcome": "converted",
                                 "nodes_before": 38, "nodes_after": 14, "largest_drop": 0.047}, ...]}]}

An entity's outcome is "converted" (it became a path; "refused_segments"
counts a polyline's segments that stayed segments of it with "Too many
nodes!"), "refused" ("Too many nodes!": kept as it came), "restored"
(its point sampling failed: put back as it was), "unchanged" (EXPL left
it, as points, texts and curves too short for a path), "kept" (never
handed to EXPL: "reason" says why) or "left out" (the reader removed it,
the written file lacks it: "reason" says why). largest_drop is the largest distance
of a node that the removal of obsolete nodes dropped from the chord
between the nodes kept around it: 0 when none was dropped, null when the
entity was not converted or the host could not tell.
"""
import json
from typing import List, Optional

from . import versions

TOTALS = ("entities", "converted", "unchanged", "refused", "nodes_before", "nodes_after", "left_out")


def entity_records(outcomes, kept, removed=()) -> List[dict]:
    """one record per entity: the sources handed to EXPL, then those kept,
    then those the reader left out ((type, handle, why) each)"""
    records = []
    for o in outcomes:
        src = o.source
        if o.vertices is not None:
            outcome = "converted"
        elif o.refused:
            outcome = "refused"
        elif o.restored:
            outcome = "restored"
        else:
            outcome = "unchanged"
        r = {"handle": src.handle, "type": src.dxftype, "outcome": outcome,
             "nodes_before": o.nodes_before,
             "nodes_after": o.nodes,
             "largest_drop": o.largest_drop}
        if o.vertices is not None and o.refused:
            r["refused_segments"] = o.refused
        records.append(r)
    for k in kept:
        records.append({"handle": k.entity.dxf.handle, "type": k.dxftype, "outcome": "kept", "reason": k.reason,
                        "nodes_before": 0, "nodes_after": 0, "largest_drop": None})
    for t, h, why in removed:
        records.append({"handle": h, "type": t, "outcome": "left out", "reason": why,
                        "nodes_before": 0, "nodes_after": 0, "largest_drop": None})
    return records


def drawing_record(drawing: str, status: str, error: Optional[str], outputs: List[str], settings: Optional[str],
                   seconds: float, totals: Optional[List[int]], entities: Optional[List[dict]]) -> dict:
    return {"drawing": drawing, "status": status, "error": error, "outputs": outputs, "settings": settings,
            "seconds": round(seconds, 3), "totals": dict(zip(TOTALS, totals)) if totals else None,
            "entities": entities or []}


def write(path: str, root: str, drawings: List[dict]) -> None:
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"explode": versions.addon_version(root), "project": versions.project_version(root),
                   "drawings": drawings}, f, indent=1)
        f.write("\n")


def read(path: str) -> dict:
    with open(path, encoding="utf-8") as f:
        return json.load(f)
