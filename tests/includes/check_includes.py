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
    """Whether the quoted include finds a file under tools/ and none in the library's own folders."""
    own = [including.parent / name, root / "src" / name, root / "include" / name]
    if any(p.is_file() for p in own):
        return False
    tools = root / "tools"
    return any(p.is_file() and tools in p.resolve().parents
               for p in [tools / "host" / "src" / name, tools / "dbcgen" / name])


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
