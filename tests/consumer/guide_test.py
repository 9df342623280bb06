"""Runs docs/writing-a-plugin.md as written, from its first step: installs
qorvend from a copy of the checkout with the guide's own commands, then
builds and runs its examples in an empty folder against what that installed,
and checks that they print what the guide says they print.

Usage: guide_test.py CHECKOUT WORK

The guide (CHECKOUT/docs/writing-a-plugin.md) marks what this test takes,
each before a fenced block:
  <!-- guide-test: file NAME -->     the block is the file NAME of the project
  <!-- guide-test: run -->           the block's commands run (bash) in the
                                     project's folder
  <!-- guide-test: run checkout -->  the block's commands run in the copy of
                                     the checkout (WORK/checkout: the files
                                     git tracks or would track, as they are
                                     in CHECKOUT, without its builds)
  <!-- guide-test: prints -->        the previous run prints this (stdout and
                                     stderr as a terminal shows them)
HOME is WORK/home, so that "$HOME/qorvend" of the guide's commands is a
folder of WORK. A command's trailing comment naming a file
(`# build/myplugin.so`) is a file the command must have made.
"""
import os
import re
import shutil
import subprocess
import sys

MARK = re.compile(r"^<!-- guide-test: (file (\S+)|run checkout|run|prints) -->$")
MADE = re.compile(r"#\s+(\S+\.(?:so|dll))\s*$")


def blocks(guide):
    """(kind, name, text) of every marked block, in the guide's order."""
    lines = open(guide, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        mark = MARK.match(lines[i])
        i += 1
        if not mark:
            continue
        if not lines[i].startswith("```"):
            sys.exit("%s:%d: a guide-test mark not followed by a fenced block" % (guide, i))
        end = lines.index("```", i + 1)
        kind = mark.group(1).split()[0]
        name = mark.group(2) or (mark.group(1).split() + [None])[1]
        found.append((kind, name, "\n".join(lines[i + 1:end]) + "\n"))
        i = end + 1
    return found


def normalised(text):
    """The output without what differs from run to run: frame times and the
    wall-clock time a run took. The measurement's time is compared apart."""
    text = re.sub(r"^\(\d+\.\d{6}\) ", "(TIME) ", text, flags=re.M)
    text = re.sub(r" \(\d+\.\d{3} s of wall-clock time\)", " (T s of wall-clock time)", text)
    return re.sub(r"after (\d+\.\d{3}) s", "after T s", text)


def measured(text):
    return [float(t) for t in re.findall(r"after (\d+\.\d{3}) s", text)]


def copy_checkout(source, target):
    """The checkout's files as a fresh clone would have them, with the
    working tree's edits: what git tracks or would track, nothing it ignores."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
    for name in filter(None, listed.split("\0")):
        path = os.path.join(source, name)
        if not os.path.lexists(path):  # deleted in the working tree
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(path, os.path.join(target, name), follow_symlinks=False)


def main():
    checkout, work = sys.argv[1:3]
    guide = os.path.join(checkout, "docs", "writing-a-plugin.md")
    home = os.path.join(work, "home")
    project = os.path.join(work, "project")
    copy = os.path.join(work, "checkout")
    os.makedirs(home)
    os.makedirs(project)
    copy_checkout(checkout, copy)
    env = dict(os.environ, HOME=home)

    found = blocks(guide)
    kinds = [kind for kind, _, _ in found]
    if kinds.count("run") < 5 or kinds.count("prints") < 2 or found[0][:2] != ("run", "checkout"):
        sys.exit("%s: expected the marked commands and outputs of its examples, found %s" % (guide, kinds))
    output = None
    for kind, name, text in found:
        if kind == "file":
            with open(os.path.join(project, name), "w", encoding="utf-8") as f:
                f.write(text)
        elif kind == "run":
            print("$ " + text.rstrip().replace("\n", "\n$ "))
            result = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=copy if name else project, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode("utf-8")
            if result.returncode != 0:
                sys.exit("guide: the commands failed (exit status %d):\n%s" % (result.returncode, output))
            for made in MADE.findall(text):
                if not os.path.isfile(os.path.join(project, made)):
                    sys.exit("guide: %s was not made:\n%s" % (made, output))
        else:
            if output is None:
                sys.exit("guide: output before any command")
            print(output, end="")
            if normalised(output) != normalised(text):
                sys.exit("guide: the output differs from the guide's.\nThe guide:\n%s\nThe run:\n%s" % (text, output))
            # The measurement's time: never shorter than the guide's, and late
            # by less than a second on a loaded machine.
            for said, ran in zip(measured(text), measured(output)):
                if not said <= ran < said + 1.0:
                    sys.exit("guide: a measurement of %.3f s, not %.3f s:\n%s" % (ran, said, output))
            output = None
    print("guide: %d files, %d runs, %d outputs as written" % (kinds.count("file"), kinds.count("run"),
                                                               kinds.count("prints")))


if __name__ == "__main__":
    main()
