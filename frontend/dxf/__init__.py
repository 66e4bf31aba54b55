"""The DXF front end of the stand-in host: DXF drawings in and out through
ezdxf, the stand-in host's drawing file, the host run, and the pictures."""
