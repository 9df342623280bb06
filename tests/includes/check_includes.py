#!/usr/bin/env python3
"""Checks who includes what across the repository's layers.

- The library (src/) includes nothing from tools/.
- Outside the database library (src/database), its headers are included
  only by their public names: database/database.h, database/input_error.h.

Prints each include that breaks a rule, with its file and line, and exits 1
when there is one.
"""
import pathlib
import re
import sys

PUBLIC_DATABASE = {"database/database.h", "database/input_error.h"}
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
FOLDERS = ("apps", "bench", "examples", "fuzz", "include", "src", "tests", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def includes(path):
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1)


def resolves_into_tools(root, including, name):
    """Whether the quoted include finds its file under tools/: the first file
    found, in the compiler's order (beside the includer, then the library's
    include folders, then the tools' folders), by its real path."""
    tools = root / "tools"
    candidates = [including.parent / name, root / "src" / name, root / "include" / name,
                  tools / "host" / "src" / name, tools / "dbcgen" / name]
    found = next((p for p in candidates if p.is_file()), None)
    return found is not None and tools in found.resolve().parents


def main(root):
    root = pathlib.Path(root).resolve()
    faults = []
    paths = sorted(p for folder in FOLDERS for p in (root / folder).rglob("*"))
    for path in paths:
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(root)
        in_library = relative.parts[0] == "src"
        in_database = relative.parts[:2] == ("src", "database")
        for number, name in includes(path):
            if in_library and resolves_into_tools(root, path, name):
                faults.append(f"{relative}:{number}: the library includes \"{name}\" from tools/")
            if not in_database and name.startswith("database/") and name not in PUBLIC_DATABASE:
                faults.append(f"{relative}:{number}: \"{name}\" is private to the database library "
                              f"(include database/database.h)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]))
