#!/usr/bin/env python3
"""qorvend-dbcgen on a DBC file with faults confined to signals and
messages (defects.dbc): it writes bindings for what the reader loaded, and
says, per fault, on which line and what was left out or how it was taken.

usage: defects_test.py QORVEND_DBCGEN DEFECTS_DBC WORK_DIR
"""
import json
import pathlib
import re
import subprocess
import sys

dbcgen, dbc, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
work.mkdir(parents=True, exist_ok=True)
header, source = work / "defects.h", work / "defects.c"
for path in (header, source):
    path.unlink(missing_ok=True)

problems = []
result = subprocess.run([dbcgen, dbc, str(header), str(source)], capture_output=True, text=True)
if result.returncode != 0 or not header.exists() or not source.exists():
    problems.append(f"no bindings (exit {result.returncode}): {result.stderr}")

# Per line of defects.dbc, the words its warning must hold.
WANTED = {
    4: "NS_ list entries that are not indented",
    16: "signal BOH appears twice in message LKAS_HUD (first on line 14); left out",
    17: "signal Scale of message LKAS_HUD: factor 0; taken as it is",
    20: "signal Late (40|10@1+) does not fit into the 5 bytes of message Short; kept: it needs 7 bytes",
    23: "message LKAS_HUD (identifier 102) is already defined on line 13; both kept, this one named LKAS_HUD_2",
    26: "message TP_BAM: length 512 bytes is above 64 bytes; left out with its signals",
    30: "signal VIN of message Identity: length 136 (expected 1 to 64 bits); left out",
    33: "message SameId has the identifier of message LKAS_HUD (line 13); both kept",
    43: "signal Half of message Floats (line 37) is 16 bits long; an IEEE single (value type 1) expects 32; left out",
    48: 'signal Code of message Muxed: multiplexing indicator "m" (expected M, m<value> or m<value>M); left out',
}
warned = {}
for text in result.stderr.splitlines():
    m = re.match(r"qorvend-dbcgen: warning: (.*defects\.dbc):(\d+): (.*)$", text)
    if not m:
        problems.append(f"a warning without file and line: {text!r}")
        continue
    warned.setdefault(int(m.group(2)), []).append(m.group(3))
for line, words in WANTED.items():
    if not any(words in w for w in warned.get(line, [])):
        problems.append(f"no warning for line {line} holding {words!r}: {warned.get(line)}")
for line in sorted(set(warned) - set(WANTED)):
    problems.append(f"an unexpected warning for line {line}: {warned[line]}")

# The bindings hold what loaded: both messages of a name (the second renamed),
# both of an identifier, the signals that lie inside a frame.
described = subprocess.run([dbcgen, "--describe", dbc], capture_output=True, text=True)
loaded = {m["name"]: [s["name"] for s in m["signals"]] for m in json.loads(described.stdout)["messages"]}
expected = {"LKAS_HUD": ["BOH", "Mode", "Scale"], "Short": ["Late", "Early"], "LKAS_HUD_2": ["Other"],
            "Identity": ["Year"], "SameId": ["Lost"], "Floats": ["Single"], "Muxed": ["Sel", "Kept"]}
if loaded != expected:
    problems.append(f"bindings of {loaded}, expected {expected}")
if header.exists() and header.read_text().count("BOH;") != 1:
    problems.append("the header does not declare field BOH exactly once")

for p in problems:
    print(p)
print("ok" if not problems else f"{len(problems)} problems")
sys.exit(1 if problems else 0)
