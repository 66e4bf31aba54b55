"""The DXF front end of the stand-in host. The job's stages, in the order
the drawing goes through them:

    read       the user's DXF file into an ezdxf drawing, audited
    blocks     --blocks: block references replaced by their content
    to_host    the drawing's curves into the host's entities (pieces)
    host       the stand-in host run: EXPLOPT's settings, EXPL on the pieces
    from_host  what the host made of each piece, joined into one path per entity
    picture    the drawing before EXPL and after, side by side
    write      the paths in place of their entities, the file written and checked
    report     the printout (jsonreport: the same as JSON)

Beside them: settings, EXPL's five settings and their stored record;
drawfile, the host's drawing file; hostlines, the lines of the host's
printout that the host stage reads (docs/host-lines.md); dxfwrite, the
DXF tags written and checked; tagpack, ezdxf's load with each entity's
tags packed until ezdxf builds it; output, the outputs replaced together
and the job's stops; limits, the bounds on what a drawing makes the job
do; batch, several drawings side by side; phases, the benchmark's times;
versions, what --version prints."""
