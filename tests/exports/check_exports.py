#!/usr/bin/env python3
"""Checks the export table of the product library against the .def file.

pe:  the DLL exports exactly the .def's names at the .def's ordinals and
     imports only Windows system DLLs (objdump -p).
elf: the shared library exports exactly the .def's names as functions
     (nm -D), nothing else of its own.
"""
import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll",
               "ws2_32.dll", "shell32.dll", "ole32.dll", "gdi32.dll"}


def read_def(path):
    exports = {}
    for line in open(path, encoding="ascii"):
        m = re.match(r"\s*([A-Za-z_]\w*)\s+@(\d+)\s*$", line)
        if m:
            exports[m.group(1)] = int(m.group(2))
    return exports


def check_pe(dll, expected, objdump):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    base = int(re.search(r"Ordinal Base\s+(\d+)", text).group(1))
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    found = {}
    for line in table.splitlines()[1:]:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if not m:
            break
        # objdump prints the ordinal less the base in brackets.
        found[m.group(2)] = int(m.group(1)) + base
    imports = {m.group(1).lower() for m in re.finditer(r"DLL Name:\s*(\S+)", text)}
    errors = []
    if found != expected:
        errors.append(f"exports {sorted(found.items())} differ from {sorted(expected.items())}")
    if not imports:
        errors.append("no import table found")
    foreign = imports - SYSTEM_DLLS
    if foreign:
        errors.append(f"imports non-system DLLs: {sorted(foreign)}")
    return errors


def check_elf(lib, expected):
    text = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True,
                          text=True).stdout
    found = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3:
            found[parts[2].split("@")[0]] = parts[1]
    errors = []
    if set(found) != set(expected):
        errors.append(f"exports {sorted(found)} differ from {sorted(expected)}")
    not_code = [name for name, kind in found.items() if kind not in ("T", "t")]
    if not_code:
        errors.append(f"exports that are not functions: {not_code}")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("format", choices=["pe", "elf"])
    parser.add_argument("library")
    parser.add_argument("deffile")
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args()
    expected = read_def(args.deffile)
    if len(expected) != 12:
        print(f"{args.deffile}: expected twelve entry points, found {len(expected)}")
        return 1
    errors = check_pe(args.library, expected, args.objdump) if args.format == "pe" \
        else check_elf(args.library, expected)
    for error in errors:
        print(f"{args.library}: {error}")
    if not errors:
        print(f"{args.library}: {len(expected)} entry points exported as expected")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
