"""Prints the record layout report that layout32_report.cpp renders at
compile time into its binary, for a build whose programs cannot run here.

Usage: print_layout_report.py BINARY --abi NAME

Fails unless the report is there, is for ABI NAME and counts no mismatch.
"""
import argparse
import re
import sys

MARKER = b"qorvend-layout32-report\nabi "


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--abi", required=True)
    args = parser.parse_args()
    with open(args.binary, "rb") as f:
        data = f.read()
    start = data.find(MARKER)
    if start < 0:
        print("no layout report in %s" % args.binary)
        return 1
    end = data.find(b"\0", start)
    report = data[start:end].decode("ascii")
    sys.stdout.write(report)
    lines = report.splitlines()
    if lines[1] != "abi " + args.abi:
        print("the report is for %s, not %s" % (lines[1][4:], args.abi))
        return 1
    last = re.fullmatch(r"mismatches (\d+)", lines[-1])
    if last is None or last.group(1) != "0" or any("MISMATCH" in line for line in lines):
        print("the layouts differ from the expected ones")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
