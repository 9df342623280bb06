#!/usr/bin/env bash
# Loads every DBC file of a folder in qorvend-host (--dbc FILE --list) and in
# canmatrix, and compares what both make of it: the messages (identifier,
# standard or extended, length, number of signals, name), paired by name in
# file order (a second definition of a name is <name>_<k> here). Prints a
# line per file the emulator refuses (with its error) or reads otherwise than
# canmatrix; per file that lists fewer messages or signals than canmatrix,
# both counts and the warnings that say what was left out (FEWER), and the
# messages whose loss no warning explains (UNWARNED). Then the totals: the
# messages and signals of all files here and in canmatrix, the refusals by
# cause, and the files with fewer. The files themselves are the user's: any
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
    messages = []  # (identifier, extended, length, signals, name), in file order
    section = result.stdout.split("Database messages", 1)[-1].split("Transmit messages", 1)[0]
    for text in section.splitlines():
        m = line.match(text)
        if m:
            messages.append((int(m.group(1), 16), m.group(2) == "x", int(m.group(3)), int(m.group(4)), m.group(5)))
    return messages, None, warnings

def peer(path):
    try:
        with contextlib.redirect_stdout(io.StringIO()):  # its reports on lines it reads over
            matrix = canmatrix.formats.loadp_flat(path)
    except Exception as error:  # the peer's own refusal
        return None, f"{type(error).__name__}: {error}"
    messages = []
    for frame in matrix.frames:
        if frame.name == "VECTOR__INDEPENDENT_SIG_MSG":
            continue
        messages.append((frame.arbitration_id.id, bool(frame.arbitration_id.extended), frame.size,
                         len(frame.signals), frame.name))
    return messages, None

def pair(ours, theirs):
    """canmatrix's messages each with ours of its name (or, a second
    definition, <name>_<k>), first come first paired; those left (a name
    read in another encoding, say) with ours of their identifier.
    Returns [(theirs, ours or None)] and ours left unpaired."""
    free = list(ours)
    matches = []
    for t in theirs:
        match = next((o for o in free if o[4] == t[4]), None) or next(
            (o for o in free if re.fullmatch(re.escape(t[4]) + r"_\d+", o[4]) and (o[0], o[1]) == (t[0], t[1])), None)
        if match is not None:
            free.remove(match)
        matches.append(match)
    for k, t in enumerate(theirs):
        if matches[k] is None:
            matches[k] = next((o for o in free if (o[0], o[1]) == (t[0], t[1])), None)
            if matches[k] is not None:
                free.remove(matches[k])
    return list(zip(theirs, matches)), free

def cause(error):
    """The kind of a refusal: its text without the file, line, names and numbers."""
    text = re.sub(r"^.*?:\d+: ", "", error)
    text = re.sub(r'"[^"]*"', '"..."', text)
    return re.sub(r"\b(message|signal|of message) \S+", r"\1 X", re.sub(r"\d+", "N", text))

def left_out(warning):
    """Whether a warning says that something was left out."""
    return "left out" in warning

files = sorted(f for f in os.listdir(folder) if f.lower().endswith(".dbc"))
loaded = refused = same = differ = peer_refused = warned = fewer_warned = fewer_unwarned = 0
counts = collections.Counter()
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
    here = (len(ours), sum(m[3] for m in ours))
    there = (len(theirs), sum(m[3] for m in theirs))
    counts["messages here"] += here[0]
    counts["signals here"] += here[1]
    counts["messages canmatrix"] += there[0]
    counts["signals canmatrix"] += there[1]
    pairs, only_here = pair(ours, theirs)
    # What canmatrix has more of (messages, or signals of a message) must be
    # named by a warning that something was left out.
    said = "\n".join(warnings)
    unwarned = []
    for t, mine in pairs:
        frame = re.escape(t[4])
        if (mine is None or mine[3] < t[3]) and not re.search(
                r"(message %s\b.*left out|of message %s\b.*left out|in message %s\b.*left out|"
                r"left out.*message %s\b)" % ((frame,) * 4), said):
            unwarned.append(f"{t[0]:X} {t[4]}")
    fewer = here[0] < there[0] or here[1] < there[1] or any(
        mine is None or mine[3] < t[3] for t, mine in pairs)
    if fewer:
        print(f"FEWER     {name}: {here[0]} messages, {here[1]} signals here; canmatrix {there[0]} messages, "
              f"{there[1]} signals")
        for w in warnings:
            if left_out(w):
                print(f"            {w}")
    if unwarned:
        fewer_unwarned += 1
        print(f"UNWARNED  {name}: less than canmatrix reads, without a warning: " + ", ".join(unwarned[:6]))
    elif fewer:
        fewer_warned += 1
    notes = []
    for t, mine in pairs:
        label = f"{t[0]:X}{'x' if t[1] else ''}"
        if mine is None:
            notes.append(f"{label} {t[4]} only in canmatrix")
        elif (mine[0], mine[1]) != (t[0], t[1]) or mine[3] != t[3] or mine[2] < t[2] or (
                mine[4] != t[4] and not re.fullmatch(re.escape(t[4]) + r"_\d+", mine[4])):
            notes.append(f"{label} {t[4]}: here {mine[0]:X}{'x' if mine[1] else ''} {mine[2]} bytes {mine[3]} "
                         f"signals {mine[4]}, canmatrix {t[2]} bytes {t[3]} signals")
    for o in only_here:
        notes.append(f"{o[0]:X}{'x' if o[1] else ''} {o[4]} only here")
    if notes:
        differ += 1
        print(f"DIFFERS   {name}: " + "; ".join(notes[:4]) + (f" (+{len(notes) - 4} more)" if len(notes) > 4 else ""))
    else:
        same += 1
print(f"\n{len(files)} files: {loaded} load ({warned} of all with warnings), {refused} refused; "
      f"of those loaded, {same} read as canmatrix reads them, {differ} differ, {peer_refused} canmatrix refuses; "
      f"{fewer_warned} with fewer messages or signals than canmatrix, each left out with a warning, "
      f"{fewer_unwarned} without one")
print(f"Compared with canmatrix: {counts['messages here']} messages and {counts['signals here']} signals here, "
      f"{counts['messages canmatrix']} and {counts['signals canmatrix']} in canmatrix")
for text, count in causes.most_common():
    print(f"  refused {count}x: {text}")
PY
