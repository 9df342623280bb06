#!/usr/bin/python3
"""DBC files in Windows-1252 through the generator and the emulator, against
Python's code page and canmatrix.

  - A file with every byte from 0x80 to 0xFF in a signal's name and unit:
    qorvend-dbcgen --describe gives each name, and qorvend-host --list each
    name and unit, as the Windows-1252 character (the five bytes the code
    page leaves undefined as the C1 control of the same value), in UTF-8.
  - windows_1252.dbc: canmatrix, reading it with that table, reads the
    names and units qorvend-host lists and the message names qorvend-dbcgen
    describes (but for signal names beyond ASCII, which it cannot read).

usage: windows_1252_test.py QORVEND_DBCGEN QORVEND_HOST WINDOWS_1252_DBC WORK_DIR
"""
import codecs
import contextlib
import io
import json
import pathlib
import re
import subprocess
import sys

with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    import canmatrix.formats  # reports optional formats it lacks

UNDEFINED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)


def c1_for_undefined(error):
    """Python's cp1252 has no character for the five undefined bytes: their own value."""
    return "".join(chr(b) for b in error.object[error.start:error.end]), error.end


codecs.register_error("c1-for-undefined", c1_for_undefined)
# The same table as a codec canmatrix can be told to read with.
_decoding = "".join(bytes([b]).decode("cp1252", "c1-for-undefined") for b in range(256))
_table = codecs.charmap_build(_decoding)


def _codec(name):
    if name != "x_windows_1252_c1":
        return None
    return codecs.CodecInfo(name=name,
                            encode=lambda text, errors="strict": codecs.charmap_encode(text, errors, _table),
                            decode=lambda data, errors="strict": codecs.charmap_decode(data, errors, _decoding))


codecs.register(_codec)


def expected(byte):
    return bytes([byte]).decode("cp1252", "c1-for-undefined")


def describe(dbcgen, path):
    out = subprocess.run([dbcgen, "--describe", str(path)], check=True, capture_output=True)
    return json.loads(out.stdout.decode("utf-8"))


SIGNAL_LINE = re.compile(r"^ {9}([^ ]+) +\d+ bits? at .* raw \* [^ ]+ \+ [^ ]+(?: \[(.*)\])?$")
MESSAGE_LINE = re.compile(r"^ +\d+  [0-9A-F]+x? +[^ ]+ +\d+ bytes +\d+ signals  (.*)$")


def listed(host, path):
    """{message: {signal: unit}} as qorvend-host --list prints them (strictly UTF-8)."""
    out = subprocess.run([host, "--dbc", str(path), "--list"], check=True, capture_output=True)
    text = out.stdout.decode("utf-8")
    messages, current = {}, None
    for line in text.split("Transmit messages")[0].split("\n"):
        if (m := MESSAGE_LINE.match(line)):
            current = messages.setdefault(m.group(1), {})
        elif (s := SIGNAL_LINE.match(line)) and current is not None:
            current[s.group(1)] = s.group(2) or ""
    return messages


def main():
    dbcgen, host, fixture, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]), pathlib.Path(sys.argv[4])
    work.mkdir(parents=True, exist_ok=True)
    failures = []

    # Every byte above 0x7F.
    lines = [b'VERSION ""', b"", b"BU_: N", b"", b"BO_ 100 Bytes: 8 N"]
    for byte in range(0x80, 0x100):
        lines.append(b' SG_ S%02X_%s : 0|8@1+ (1,0) [0|0] "%s" N' % (byte, bytes([byte]), bytes([byte])))
    every = work / "every_byte.dbc"
    every.write_bytes(b"\n".join(lines) + b"\n")
    want = {"S%02X_%s" % (b, expected(b)): expected(b) for b in range(0x80, 0x100)}
    names = [s["name"] for s in describe(dbcgen, every)["messages"][0]["signals"]]
    if names != list(want):
        failures.append("qorvend-dbcgen --describe: %s" % [(n, w) for n, w in zip(names, want) if n != w])
    units = listed(host, every).get("Bytes", {})
    if units != want:
        failures.append("qorvend-host --list: %s" % sorted(set(units.items()) ^ set(want.items())))
    print("every byte from 0x80 to 0xFF: %d names described, %d signals listed" % (len(names), len(units)))

    # The fixture, against canmatrix.
    with contextlib.redirect_stdout(io.StringIO()):  # its notes on the lines it cannot read
        matrix = canmatrix.formats.loadp_flat(str(fixture), dbcImportEncoding="x_windows_1252_c1",
                                              dbcCommentEncoding="x_windows_1252_c1")
    theirs = {f.name: {s.name: s.unit for s in f.signals} for f in matrix.frames}
    ours = listed(host, fixture)
    # canmatrix leaves out signals whose names are not ASCII (it matches
    # them as bytes): those are compared with Python's code page above.
    readable = {m: {n: u for n, u in signals.items() if n.isascii()} for m, signals in ours.items()}
    unreadable = sum(len(ours[m]) - len(readable[m]) for m in ours)
    if readable != theirs or unreadable == 0:
        failures.append("qorvend-host --list %r, canmatrix %r" % (ours, theirs))
    described = [m["name"] for m in describe(dbcgen, fixture)["messages"]]
    if described != [f.name for f in matrix.frames]:
        failures.append("qorvend-dbcgen --describe %r, canmatrix %r" % (described, [f.name for f in matrix.frames]))
    print("%s: %d messages, %d signals as canmatrix reads them (and %d it cannot read)"
          % (fixture.name, len(ours), sum(len(s) for s in theirs.values()), unreadable))
    for f in failures:
        print("DIFFERS:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
