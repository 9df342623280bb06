#!/usr/bin/env python3
"""Every name the generated files define, as message and signal names.

For each stem (the header's name: one of this test's own, and those whose
include guard would be that of a library header, db_binding.h or
db_messages.h), qorvend-dbcgen writes the bindings of a small DBC file; the
names those files define are collected from the compiler (the macros the
header defines, the symbols of the compiled source, the record types).
Each of them then becomes a message name and a signal name in a second
DBC file. Its bindings must compile as C11 and as C++20 with -Wall -Wextra
-Werror -pedantic with each compiler found, included after
qorvend/qorvend.h too, and every rename must be warned of.

usage: generated_names_test.py QORVEND_DBCGEN INCLUDE_DIR WORK_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

STEMS = ("generated", "binding", "messages")
TOOLCHAINS = [("gcc", "g++"), ("clang", "clang++")]
SEED = """VERSION ""

BU_: ECU

BO_ 256 Seed: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|255] "" ECU

BO_ 257 Caf\u00e9: 8 ECU
 SG_ B : 0|8@1+ (1,0) [0|255] "" ECU

BO_ 258 Empty: 8 ECU
"""


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def generate(dbcgen, stem, dbc, work):
    header, source = work / f"{stem}.h", work / f"{stem}.c"
    result = run([dbcgen, "--stem", stem, str(dbc), str(header), str(source)])
    return header, source, result.stderr


def defined_names(stem, include, work):
    """The macros the header defines, the record types, and the source's symbols."""
    header, source = work / f"{stem}.h", work / f"{stem}.c"
    flags = ["-x", "c", "-std=c11", "-I", str(work), "-I", include]
    empty = work / "empty.c"
    empty.write_text('#include "qorvend/base.h"\n#include "qorvend/messages.h"\n#include "qorvend/db_binding.h"\n')
    macros = lambda path: set(re.findall(r"^#define (\w+)", run(["gcc", *flags, "-E", "-dM", str(path)]).stdout, re.M))
    names = macros(header) - macros(empty)
    names |= set(re.findall(r"^} (\w+);", header.read_text(), re.M))
    obj = work / f"{stem}.o"
    run(["gcc", *flags, "-c", str(source), "-o", str(obj)])
    for line in run(["nm", str(obj)]).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1].upper() in "TDRB":
            names.add(parts[2])
    return names


def main():
    dbcgen, include, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    toolchains = [(cc, cxx) for cc, cxx in TOOLCHAINS if shutil.which(cc) and shutil.which(cxx)]
    if not toolchains:
        print("no C compiler found")
        return 1
    failures = 0
    for stem in STEMS:
        seed = work / f"seed_{stem}.dbc"
        seed.write_text(SEED, encoding="utf-8")
        generate(dbcgen, stem, seed, work)
        names = sorted(defined_names(stem, include, work))
        guard = f"QORVEND_DB_{stem.upper()}_H"
        if guard not in names and f"{guard}_" not in names:
            print(f"{stem}: the header defines no include guard {guard}")
            failures += 1
        print(f"{stem}: {len(names)} names the generated files define")

        lines = [SEED]
        ident = 0x300
        for name in names:
            lines.append(f"BO_ {ident} {name}: 8 ECU\n")
            ident += 1
        for start in range(0, len(names), 64):
            lines.append(f"BO_ {ident} Fields{start // 64}: 8 ECU")
            for bit, name in enumerate(names[start:start + 64]):
                lines.append(f' SG_ {name} : {bit}|1@1+ (1,0) [0|1] "" ECU')
            lines.append("")
            ident += 1
        dbc = work / f"names_{stem}.dbc"
        dbc.write_text("\n".join(lines) + "\n", encoding="utf-8")
        header, source, warnings = generate(dbcgen, stem, dbc, work)

        # A name the bindings do not keep is warned of.
        text = header.read_text(encoding="utf-8")
        for name in names:
            kept = re.search(rf"^}} {name};$", text, re.M)
            if not kept and f'message "{name}" is named' not in warnings:
                print(f"{stem}: message {name} renamed without a warning")
                failures += 1
            kept = re.search(rf"^    double {name};$", text, re.M)
            if not kept and not re.search(rf'signal "{name}" of message "Fields\d+" is named', warnings):
                print(f"{stem}: signal {name} renamed without a warning")
                failures += 1
        if stem != "generated" and f'include guard "{guard}" of {stem}.h is named {guard}_' not in warnings:
            print(f"{stem}: no warning of the renamed include guard:\n{warnings}")
            failures += 1

        unit = work / f"plugin_{stem}.c"
        unit.write_text(f'#include "qorvend/qorvend.h"\n#include "{stem}.h"\n'
                        f"int plugin_{stem}(void) {{ Seed seed; Seed_Init(&seed); return (int)sizeof(Fields0); }}\n")
        for cc, cxx in toolchains:
            for compiler, std, language, path in ((cc, "-std=c11", "c", source), (cxx, "-std=c++20", "c++", source),
                                                  (cc, "-std=c11", "c", unit), (cxx, "-std=c++20", "c++", unit)):
                result = subprocess.run([compiler, "-x", language, std, "-Wall", "-Wextra", "-Werror", "-pedantic",
                                         "-I", str(work), "-I", include, "-fsyntax-only", str(path)],
                                        capture_output=True, text=True)
                status = "compiled" if result.returncode == 0 else "FAILED"
                print(f"{stem}: {path.name} with {compiler} {std}: {status}")
                if result.returncode != 0:
                    failures += 1
                    print("\n".join(result.stderr.splitlines()[:20]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
