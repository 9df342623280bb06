#!/usr/bin/env python3
"""qorvend-dbcgen refuses what it cannot read: a missing file, a DBC file
with a fault (named by file and line), and wrong arguments; it writes no
bindings then.

usage: generator_errors_test.py QORVEND_DBCGEN WORK_DIR
"""
import pathlib
import subprocess
import sys

dbcgen, work = sys.argv[1], pathlib.Path(sys.argv[2])
work.mkdir(parents=True, exist_ok=True)
broken = work / "broken.dbc"
broken.write_text('VERSION ""\n\nBO_ 100 Engine: 8 ECU\n SG_ Speed : 0|16@1+ (0.25,0) [0|1] "rpm" ECU\n'
                  'BO_ 101 Brake 8 ECU\n')
header, source = work / "out.h", work / "out.c"

CASES = [
    # (arguments, exit status, text stderr must hold)
    ([str(work / "missing.dbc"), str(header), str(source)], 1, "missing.dbc: cannot open the DBC file"),
    ([str(broken), str(header), str(source)], 1, "broken.dbc:5: expected ':' after the message name"),
    ([str(broken), str(header)], 2, "usage: qorvend-dbcgen"),
    (["--catalogue", str(header)], 2, "usage: qorvend-dbcgen"),
    (["--describe", str(work / "missing.dbc")], 1, "cannot open the DBC file"),
]
failures = 0
for args, status, text in CASES:
    for path in (header, source):
        path.unlink(missing_ok=True)
    result = subprocess.run([dbcgen, *args], capture_output=True, text=True)
    problems = []
    if result.returncode != status:
        problems.append(f"exit {result.returncode}, not {status}")
    if text not in result.stderr:
        problems.append(f"stderr lacks {text!r}: {result.stderr!r}")
    if header.exists() or source.exists():
        problems.append("bindings were written")
    print(f"{' '.join(args[:1])}...: {'; '.join(problems) or 'refused as expected'}")
    failures += bool(problems)
print(f"{len(CASES) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
