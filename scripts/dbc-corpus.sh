#!/usr/bin/env bash
# Loads every DBC file of a folder in qorvend-host (--dbc FILE --list) and in
# canmatrix, and compares what both make of it: the messages (identifier,
# standard or extended, length, number of signals, name). Prints a line per
# file the emulator refuses (with its error) or reads otherwise than
# canmatrix, and the totals: the refusals by cause, and the files with
# fewer messages or signals than canmatrix reads where no warning says what
# was left out (FEWER). The files themselves are the user's: any
# collection of real DBC files (vehicle projects, tools' test suites).
#   bash scripts/dbc-corpus.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?usage: scripts/dbc-corpus.sh FOLDER}

# QORVEND_COMPARE_BUILD names a build folder that already has qorvend-host
# and the probe (build/linux, say); else build/compare is made.
build=${QORVEND_COMPARE_BUILD:-}
if [[ -z $build ]]; then
  build=build/compare
  bash scripts/install-deps.sh
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
  cmake --build $build --target qorvend-host qorvend_host_probe >/dev/null
fi
# Debian's interpreter: python3-canmatrix is installed for it.
/usr/bin/python3 - "$folder" $build/tools/host/qorvend-host $build/tools/host/qorvend_host_probe.so <<'PY'
import collections, contextlib, io, logging, os, re, subprocess, sys
with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    import canmatrix.formats  # says which formats it lacks modules for

logging.disable(logging.CRITICAL)  # canmatrix's own warnings
folder, host, probe = sys.argv[1:4]
line = re.compile(r"^\s*\d+\s+([0-9A-F]+)(x?)\s+\S+\s+(\d+) bytes\s+(\d+) signals\s+(.*?)( \(FD\))?$")

def emulator(path):
    result = subprocess.run([host, "--dbc", path, "--list", probe], capture_output=True, text=True,
                            errors="replace")
    warnings = [w for w in result.stderr.splitlines() if "warning" in w]
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1:] or ["status %d" % result.returncode], warnings
    messages = {}
    section = result.stdout.split("Database messages", 1)[-1].split("Transmit messages", 1)[0]
    for text in section.splitlines():
        m = line.match(text)
        if m:
            messages[(int(m.group(1), 16), m.group(2) == "x")] = (int(m.group(3)), int(m.group(4)), m.group(5))
    return messages, None, warnings

def peer(path):
    try:
        with contextlib.redirect_stdout(io.StringIO()):  # its reports on lines it reads over
            matrix = canmatrix.formats.loadp_flat(path)
    except Exception as error:  # the peer's own refusal
        return None, f"{type(error).__name__}: {error}"
    messages = {}
    for frame in matrix.frames:
        if frame.name == "VECTOR__INDEPENDENT_SIG_MSG":
            continue
        key = (frame.arbitration_id.id, bool(frame.arbitration_id.extended))
        messages[key] = (frame.size, len(frame.signals), frame.name)
    return messages, None

def cause(error):
    """The kind of a refusal: its text without the file, line, names and numbers."""
    text = re.sub(r"^.*?:\d+: ", "", error)
    text = re.sub(r'"[^"]*"', '"..."', text)
    return re.sub(r"\b(message|signal|of message) \S+", r"\1 X", re.sub(r"\d+", "N", text))

files = sorted(f for f in os.listdir(folder) if f.lower().endswith(".dbc"))
loaded = refused = same = differ = peer_refused = warned = fewer_warned = fewer_unwarned = 0
causes = collections.Counter()
for name in files:
    path = os.path.join(folder, name)
    ours, error, warnings = emulator(path)
    theirs, peer_error = peer(path)
    warned += bool(warnings)
    if ours is None:
        refused += 1
        causes[cause(error[0])] += 1
        print(f"REFUSED   {name}: {error[0]}" + (f"  [canmatrix: {peer_error}]" if peer_error else ""))
        continue
    loaded += 1
    if theirs is None:
        peer_refused += 1
        print(f"PEER-ONLY {name}: canmatrix refuses it ({peer_error})")
        continue
    # What canmatrix has more of (messages, or signals of a message) must be
    # named by a warning that something was left out.
    said = "\n".join(warnings)
    unwarned = []
    for key, (size, count, frame) in theirs.items():
        mine = ours.get(key)
        if (mine is None or mine[1] < count) and not re.search(
                r"(message %s\b.*left out|of message %s\b.*left out|in message %s\b.*left out|"
                r"left out.*message %s\b|message %s (\(identifier|has the identifier))" % ((re.escape(frame),) * 5), said):
            unwarned.append(f"{key[0]:X} {frame}")
    if unwarned:
        fewer_unwarned += 1
        print(f"FEWER     {name}: less than canmatrix reads, without a warning: " + ", ".join(unwarned[:6]))
    elif any(k not in ours or ours[k][1] < theirs[k][1] for k in theirs):
        fewer_warned += 1
    notes = []
    for key in sorted(set(ours) | set(theirs)):
        a, b = ours.get(key), theirs.get(key)
        label = f"{key[0]:X}{'x' if key[1] else ''}"
        if a is None:
            notes.append(f"{label} {b[2]} only in canmatrix")
        elif b is None:
            notes.append(f"{label} {a[2]} only here")
        elif a[1] != b[1] or a[2] != b[2] or (a[0] != b[0] and a[0] < b[0]):
            notes.append(f"{label}: here {a[0]} bytes {a[1]} signals {a[2]}, canmatrix {b[0]} bytes {b[1]} signals {b[2]}")
    if notes:
        differ += 1
        print(f"DIFFERS   {name}: " + "; ".join(notes[:4]) + (f" (+{len(notes) - 4} more)" if len(notes) > 4 else ""))
    else:
        same += 1
print(f"\n{len(files)} files: {loaded} load ({warned} of all with warnings), {refused} refused; "
      f"of those loaded, {same} read as canmatrix reads them, {differ} differ, {peer_refused} canmatrix refuses; "
      f"{fewer_warned} with fewer messages or signals than canmatrix, each left out with a warning, "
      f"{fewer_unwarned} without one")
for text, count in causes.most_common():
    print(f"  refused {count}x: {text}")
PY
