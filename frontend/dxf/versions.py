"""The versions `--version` prints: the add-on's, as its about box shows
it (frame/about.cpp holds the box's text), and the project's, as
CMakeLists.txt's project() names it."""
import os
import re
from typing import Optional


def _found(path: str, pattern: str) -> Optional[str]:
    try:
        with open(path, encoding="utf-8") as f:
            m = re.search(pattern, f.read())
    except OSError:
        return None
    return m.group(1) if m else None


def addon_version(root: str) -> Optional[str]:
    """"2.10" of the about box's row "Explode commands version 2.10:" """
    return _found(os.path.join(root, "frame", "about.cpp"), r'"Explode commands version ([0-9][0-9.]*):')


def project_version(root: str) -> Optional[str]:
    return _found(os.path.join(root, "CMakeLists.txt"), r"project\(\s*explode\s+VERSION\s+([0-9][0-9.]*)")


def describe(root: str) -> str:
    return (f"explode.dll {addon_version(root) or 'unknown'} (the add-on, as its about box shows it), "
            f"project {project_version(root) or 'unknown'}")
