#!/usr/bin/python3
"""Checks the bindings qorvend-dbcgen generates from DBC files against canmatrix.

    /usr/bin/python3 peer_check.py [--max-messages N] PREFIX WORKDIR FILE.dbc...

PREFIX is an installed qorvend (cmake --install ... --prefix PREFIX). canmatrix
reads each file as qorvend does: as UTF-8 when all of it is, else as
Windows-1252. For every DBC file the check writes a C plug-in that includes
the generated header and

  - in onStarted, for each message, three times (every signal at its least
    raw value, at its largest, at pseudo-random ones): M_Init, sets the fields
    by their C names to the physical values of those raw values, M_Transmit;
  - in onMessageReceived, for each message it knows: M_Init and prints every
    signal's physical and raw field.

It builds the plug-in against PREFIX (find_package(qorvend),
qorvend_add_plugin, qorvend_add_database), writes a candump log of four frames
per message that canmatrix encodes from other raw values (least, largest, two
pseudo-random ones; seeded by file and message name), runs the installed
qorvend-host with --dbc FILE --replay LOG --fast, checks that it finds every
message the plug-in asks for by name, and compares

  - each sent frame, byte for byte, with canmatrix's encoding of the raw values
    that canmatrix's phys2raw makes of the plug-in's physical values;
  - each printed physical value with canmatrix's decoding of the replayed
    frame (1e-9 relative, exact where the value is an integer a double holds)
    and each raw field with canmatrix's raw value (exact).

Multiplexed messages get one multiplexor value per frame and values for the
signals it selects only; messages canmatrix cannot encode (several
multiplexors, containers) are skipped and counted. Raw values sent are those a
double carries (64-bit values beyond 2^53 lose low bits). A transmit encodes
into the message's current bytes, so bits that no signal of the frame covers
are expected as the message's previous transmit left them. The transmit of a
message whose signals share bits is not checked: the order of encoding decides
its bytes. At most --max-messages
messages (default 200) per file are checked, to keep the build short. Files
qorvend-dbcgen or canmatrix refuse are skipped and counted. The exit status is
1 when anything differs or a plug-in does not build or run, 2 for a usage error.
"""
import argparse
import codecs
import contextlib
import decimal
import io
import json
import logging
import math
import os
import random
import re
import struct
import subprocess
import sys

with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    import canmatrix.formats  # reports optional formats it lacks

logging.disable(logging.CRITICAL)  # canmatrix's notes on values beyond min/max


def _windows_1252_codec(name):
    """Windows-1252 with its five undefined bytes as the C1 controls of their
    value (Python's cp1252 has no character for them), as qorvend reads it."""
    if name != "x_qorvend_windows_1252":
        return None
    table = "".join(bytes([b]).decode("cp1252", "ignore") or chr(b) for b in range(256))
    encoding = codecs.charmap_build(table)
    return codecs.CodecInfo(name=name,
                            encode=lambda text, errors="strict": codecs.charmap_encode(text, errors, encoding),
                            decode=lambda data, errors="strict": codecs.charmap_decode(data, errors, table))


codecs.register(_windows_1252_codec)


def dbc_encoding(path):
    """How qorvend reads a DBC file: UTF-8 if all of it is, else Windows-1252."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
        return "utf-8"
    except UnicodeDecodeError:
        return "x_qorvend_windows_1252"

FD_LENGTHS = (12, 16, 20, 24, 32, 48, 64)
# The frames per message: transmitted, and replayed (M_Init must follow the
# latest one).
TRANSMITS = ("low", "high", "random")
REPLAYS = ("low", "high", "random", "random")
TIMEOUT = 300


def fd_length(n):
    """The emulator pads a flexible-data-rate frame to the next valid length."""
    if n <= 8:
        return n
    return next(k for k in FD_LENGTHS if k >= n)


def round_away(value):
    """std::round: halves away from zero."""
    return int(decimal.Decimal(value).to_integral_value(rounding=decimal.ROUND_HALF_UP))


class Signal:
    """One signal of a checked message: its canmatrix object and its C field."""

    def __init__(self, cm, field, width, signed):
        self.cm = cm
        self.name = cm.name
        self.field = field
        self.width = width      # of the raw field
        self.signed = signed    # of the raw field
        self.factor = decimal.Decimal(cm.factor)
        self.offset = decimal.Decimal(cm.offset)

    @property
    def is_float(self):
        return bool(self.cm.is_float)

    def raw_range(self):
        n = self.cm.size
        return (-(1 << (n - 1)), (1 << (n - 1)) - 1) if self.cm.is_signed else (0, (1 << n) - 1)

    def physical(self, raw):
        return self.cm.raw2phys(raw)

    def carried_by_double(self, raw):
        """Whether the physical value, as the double a C field holds, still
        names this raw value when taken back with double arithmetic as a host
        does: a 64-bit raw value beyond 2^53, or a float that factor and
        offset cannot carry exactly, is no fair test of the bindings."""
        phys = float(self.physical(raw))
        if not math.isfinite(phys):
            return False
        scaled = (phys - float(self.offset)) / float(self.factor)
        if not math.isfinite(scaled):
            return False
        if not self.is_float:
            return abs(decimal.Decimal(scaled) - raw) < decimal.Decimal("0.25")
        if self.cm.size == 32:
            try:
                return struct.pack("<f", scaled) == struct.pack("<f", raw)
            except OverflowError:
                return False
        return scaled == raw

    def extreme(self, variant):
        if self.is_float:
            largest = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0] if self.cm.size == 32 else sys.float_info.max
            return -largest if variant == "low" else largest
        return self.raw_range()[0 if variant == "low" else 1]

    def all_ones(self):
        """The raw value whose bits are all set, to find where the signal lies."""
        if self.is_float:
            fmt = ">f" if self.cm.size == 32 else ">d"
            return struct.unpack(fmt, b"\xff" * (self.cm.size // 8))[0]
        return -1 if self.cm.is_signed else (1 << self.cm.size) - 1

    def random_raw(self, rng, for_transmit, variant="random"):
        """A raw value: the signal's least or largest one, or a random one.
        For a transmit, one that the physical value, as a double, carries."""
        if variant != "random":
            raw = self.extreme(variant)
        elif self.is_float:
            raw = self.random_float(rng)
        else:
            lo, hi = self.raw_range()
            raw = rng.randint(lo, hi)
        if not for_transmit:
            return raw
        if self.is_float:
            for _ in range(20):
                if self.carried_by_double(raw):
                    return raw
                raw = self.random_float(rng, small=True)
            return 0.0
        # Clear low bits until the double carries the value.
        for k in range(0, self.cm.size):
            candidate = (raw >> k) << k
            if self.carried_by_double(candidate):
                return candidate
        return 0

    def random_float(self, rng, small=False):
        """A finite value of the signal's IEEE type: a small integer, a
        dyadic fraction or a random mantissa at a moderate exponent."""
        kind = rng.randrange(3)
        if small or kind == 0:
            value = float(rng.randint(-1000, 1000))
        elif kind == 1:
            value = rng.randint(-(1 << 20), 1 << 20) / 256.0
        else:
            value = math.ldexp(rng.uniform(-1.0, 1.0), rng.randint(-40, 40))
        if self.cm.size == 32:
            value = struct.unpack("<f", struct.pack("<f", value))[0]
        return value


class Message:
    def __init__(self, index, described, frame, signals, skipped_signals):
        self.index = index
        self.type = described["type"]
        self.name = described["name"]
        self.frame = frame
        self.signals = signals
        self.skipped_signals = skipped_signals
        self.id = frame.arbitration_id.id
        self.extended = bool(frame.arbitration_id.extended)
        self.fd = bool(frame.is_fd) or frame.size > 8
        self.key = self.id | (0x80000000 if self.extended else 0)
        self.mux = next((s for s in signals if s.cm.is_multiplexer), None)
        self.mux_values = sorted({s.cm.mux_val for s in signals if s.cm.mux_val is not None})
        self.overlapping = None

    def active(self, mux_value):
        """The signals a frame with this multiplexor value holds."""
        if self.mux is None:
            return list(self.signals)
        return [s for s in self.signals if s is self.mux or s.cm.mux_val is None or s.cm.mux_val == mux_value]

    def choose(self, rng, for_transmit, variant, avoid=None):
        """Raw values for one frame, {signal name: raw}: every signal's least
        (variant "low") or largest ("high") value, or random ones."""
        mux_value = None
        if self.mux is not None:
            choices = [v for v in self.mux_values if v != avoid] or self.mux_values or [0]
            mux_value = {"low": choices[0], "high": choices[-1]}.get(variant) if variant != "random" else None
            if mux_value is None:
                mux_value = rng.choice(choices)
        raws = {}
        for s in self.active(mux_value):
            raws[s.name] = mux_value if s is self.mux else s.random_raw(rng, for_transmit, variant)
        return mux_value, raws

    def mask(self, signals):
        """The bits the signals lie in, as an integer over the frame's bytes
        (byte 0 lowest)."""
        bits = 0
        for s in signals:
            bits |= int.from_bytes(bytes(self.frame.signals_to_bytes({s.name: s.all_ones()})), "little")
        return bits

    def overlap(self):
        """Two signals of one frame that share bits, or None: the order of
        encoding, not the bindings, decides such a frame's bytes."""
        for value in self.mux_values or [None]:
            active = self.active(value)
            for i, a in enumerate(active):
                for b in active[i + 1:]:
                    if self.mask([a]) & self.mask([b]):
                        return a.name, b.name
        return None

    def encode(self, raws):
        return bytes(self.frame.encode(dict(raws)))


def by_key(messages):
    """The messages per identifier key, in database order (most often one)."""
    keys = {}
    for m in messages:
        keys.setdefault(m.key, []).append(m)
    return keys


def literal(value):
    text = repr(float(value))
    return text if ("e" in text or "." in text or "n" in text) else text + ".0"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def plugin_source(header, messages, transmit):
    out = ["/* Written by peer_check.py: transmits every message once from onStarted",
           " * and prints every signal of each message received. */",
           '#include "qorvend/qorvend.h"', '#include "%s"' % header, ""]
    for m in messages:
        for k, raws in enumerate(transmit.get(m.index, [])):
            out.append("static void transmit_%d_%d(void) {" % (m.index, k))
            out.append("    %s record;" % m.type)
            out.append("    %s_Init(&record);" % m.type)
            for s in m.signals:
                if s.name in raws:
                    out.append("    record.%s = %s;" % (s.field, literal(s.physical(raws[s.name]))))
            out.append("    %s_Transmit(&record);" % m.type)
            out.append("}")
        out.append("static void print_%d(void) {" % m.index)
        out.append("    %s record;" % m.type)
        out.append("    %s_Init(&record);" % m.type)
        out.append('    printFormat("rx %%d\\n", %d);' % m.index)
        for s in m.signals:
            if s.signed:
                raw = '"%%s %%.17g %%lld\\n", %s, record.%s, (long long)record.%s_raw' % (
                    c_string(s.field), s.field, s.field)
            else:
                raw = '"%%s %%.17g %%llu\\n", %s, record.%s, (unsigned long long)record.%s_raw' % (
                    c_string(s.field), s.field, s.field)
            out.append("    printFormat(%s);" % raw)
        out.append("}")
        out.append("")
    out.append("void QORVEND_CALL onStarted(void) {")
    for m in messages:
        for k in range(len(transmit.get(m.index, []))):
            out.append("    transmit_%d_%d();" % (m.index, k))
    out.append("}")
    out.append("")
    out.append("void QORVEND_CALL onMessageReceived(GenericMessage* message) {")
    out.append("    const uint32_t key = (message->iID & 0x1FFFFFFFu) | ((message->iFlags & 0x20) ? 0x80000000u : 0u);")
    out.append("    switch (key) {")
    # Messages that share an identifier each take its frames: all are printed.
    for key, group in by_key(messages).items():
        out.append("    case 0x%08Xu: %s break;" % (key, " ".join("print_%d();" % m.index for m in group)))
    out.append("    default: break;")
    out.append("    }")
    out.append("}")
    return "\n".join(out) + "\n"


CANDUMP = re.compile(r"^\((\d+\.\d+)\)\s+(\S+)\s+([0-9A-Fa-f]+)(##?)([0-9A-Fa-f]*)\s*[TR]?$")


def candump_line(t, m, data):
    ident = "%08X" % m.id if m.extended else "%03X" % m.id
    if m.fd:
        data = data + bytes(fd_length(len(data)) - len(data))
        return "(%d.%06d) HS_CAN %s##0%s" % (1700000000 + t // 1000000, t % 1000000, ident, data.hex().upper())
    return "(%d.%06d) HS_CAN %s#%s" % (1700000000 + t // 1000000, t % 1000000, ident, data.hex().upper())


def parse_sent(path):
    frames = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            match = CANDUMP.match(line)
            if not match:
                frames.append(("unreadable", line))
                continue
            ident, marker, data = match.group(3), match.group(4), match.group(5)
            fd = marker == "##"
            if fd:
                data = data[1:]  # the flags digit
            extended = len(ident) == 8
            key = int(ident, 16) | (0x80000000 if extended else 0)
            frames.append((key, fd, bytes.fromhex(data)))
    return frames


def parse_printed(text):
    """[(message index, {field: (physical, raw)})] in printing order."""
    blocks = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "rx":
            blocks.append((int(parts[1]), {}))
        elif len(parts) == 3 and blocks:
            blocks[-1][1][parts[0]] = (float(parts[1]), int(parts[2]))
    return blocks


def physical_matches(expected, got, s, raw):
    exp = decimal.Decimal(expected)
    if not math.isfinite(float(exp)):
        return got == float(exp)  # beyond a double: the host's sum overflows
    if exp == exp.to_integral_value() and abs(exp) <= 2 ** 53 and s.factor == s.factor.to_integral_value() \
            and s.offset == s.offset.to_integral_value():
        return decimal.Decimal(got) == exp
    # A product and a sum in double arithmetic: relative to the terms' size.
    scale = max(abs(exp), abs(decimal.Decimal(raw) * s.factor), abs(s.offset))
    return abs(decimal.Decimal(got) - exp) <= decimal.Decimal("1e-9") * scale


def expected_raw_field(s, raw):
    """The raw field: the raw value, or for a float signal its value rounded
    and clamped to 64 bits."""
    if not s.is_float:
        return raw
    if math.isnan(raw):
        return 0
    return max(-(1 << 63), min((1 << 63) - 1, round_away(raw)))


def plan(path, described, matrix, cap):
    """The messages to check and the skipped ones, with reasons."""
    messages, skipped = [], []
    # canmatrix keeps both definitions of a name under that name; qorvend
    # names the later ones <name>_<k>. Each takes the first frame of its name
    # (or, renamed, of the name before "_<k>") not taken yet, in file order.
    frames_named, taken = {}, set()
    for f in matrix.frames:
        frames_named.setdefault(f.name, []).append(f)

    def frame_for(name):
        renamed = re.match(r"^(.*)_\d+$", name)
        for candidates in (frames_named.get(name, []), frames_named.get(renamed.group(1), []) if renamed else []):
            for f in candidates:
                if id(f) not in taken:
                    taken.add(id(f))
                    return f
        return None

    for d in described["messages"]:
        if len(messages) >= cap:
            skipped.append((d["name"], "beyond the cap of %d messages" % cap))
            continue
        frame = frame_for(d["name"])
        if frame is None:
            skipped.append((d["name"], "not in canmatrix's reading"))
            continue
        if frame.is_complex_multiplexed or frame.is_pdu_container:
            skipped.append((d["name"], "canmatrix cannot encode it (several multiplexors or a container)"))
            continue
        if frame.is_multiplexed and not any(s.is_multiplexer for s in frame.signals):
            skipped.append((d["name"], "multiplexed signals without a multiplexor in canmatrix's reading"))
            continue
        signals, lost = [], []
        for ds in d["signals"]:
            cm = frame.signal_by_name(ds["name"])
            if cm is None:
                lost.append((ds["name"], "not in canmatrix's reading"))
            elif cm.is_float and cm.size not in (32, 64):
                lost.append((ds["name"], "a float of %d bits" % cm.size))
            else:
                signals.append(Signal(cm, ds["field"], ds["width"], ds["signed"]))
        m = Message(d["index"], d, frame, signals, lost)
        # canmatrix must read back what it encodes; signals it cannot are left out.
        probe = random.Random("%s:%s:probe" % (os.path.basename(path), d["name"]))
        keep = []
        for s in m.signals:
            try:
                raws = {s.name: s.random_raw(probe, True)}
                if m.mux is not None and s is not m.mux:
                    raws[m.mux.name] = s.cm.mux_val if s.cm.mux_val is not None else (m.mux_values or [0])[0]
                back = m.frame.decode(m.encode(raws))
                if back[s.name].raw_value != raws[s.name]:
                    raise ValueError("reads back %r for %r" % (back[s.name].raw_value, raws[s.name]))
                keep.append(s)
            except Exception as error:  # canmatrix's own limits
                m.skipped_signals.append((s.name, "canmatrix cannot encode it: %s" % error))
        if m.mux is not None and m.mux not in keep:
            skipped.append((d["name"], "canmatrix cannot encode its multiplexor"))
            continue
        m.signals = keep
        m.mux_values = sorted({s.cm.mux_val for s in keep if s.cm.mux_val is not None})
        m.overlapping = m.overlap()
        messages.append(m)
    return messages, skipped


def check_file(args, path, position, project):
    """Plans one file and writes its plug-in's sources; returns a state dict."""
    state = {"path": path, "name": os.path.basename(path), "mismatches": [], "skipped": [], "messages": []}
    described = subprocess.run([os.path.join(args.prefix, "bin", "qorvend-dbcgen"), "--describe", path],
                               capture_output=True, text=True, encoding="utf-8", errors="replace")
    if described.returncode != 0:
        lines = described.stderr.strip().splitlines()
        state["refused"] = lines[-1] if lines else "status %d" % described.returncode
        return state
    described = json.loads(described.stdout)
    state["total"] = len(described["messages"])
    try:
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            encoding = dbc_encoding(path)
            matrix = canmatrix.formats.loadp_flat(path, dbcImportEncoding=encoding, dbcCommentEncoding=encoding)
    except Exception as error:
        state["peer_refused"] = "%s: %s" % (type(error).__name__, error)
        return state
    messages, skipped = plan(path, described, matrix, args.max_messages)
    state["messages"], state["skipped"] = messages, skipped
    state["target"] = "peer_%d" % position

    transmit, replay = {}, []
    for m in messages:
        rng = random.Random("%s:%s" % (state["name"], m.name))
        if m.overlapping is None:
            transmit[m.index] = [m.choose(rng, True, v)[1] for v in TRANSMITS]
        previous = None
        for variant in REPLAYS:
            mux_value, raws = m.choose(rng, False, variant, avoid=previous)
            previous = mux_value
            replay.append((m, raws))
    # Frames go out message by message, round by round, in a shuffled order.
    order = list(range(len(replay)))
    rounds = [order[r::len(REPLAYS)] for r in range(len(REPLAYS))]
    shuffler = random.Random(state["name"])
    for r in rounds:
        shuffler.shuffle(r)
    state["replay"] = [replay[i] for r in rounds for i in r]
    state["transmit"] = transmit

    folder = os.path.join(project, state["target"])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "plugin.c"), "w", encoding="utf-8") as f:
        # The header qorvend_add_database writes: the file's name without its extension.
        f.write(plugin_source(os.path.splitext(state["name"])[0] + ".h", messages, transmit))
    log = os.path.join(args.workdir, state["target"] + ".log")
    with open(log, "w") as f:
        for t, (m, raws) in enumerate(state["replay"]):
            f.write(candump_line(1000 * t, m, m.encode(raws)) + "\n")
    state["log"] = log
    return state


def compare(state, sent, printed):
    mismatches = state["mismatches"]
    of_key = by_key(state["messages"])
    seen, previous = {}, {}
    for frame in sent:
        if frame[0] == "unreadable":
            mismatches.append(("-", "-", "a candump line", frame[1]))
            continue
        key, fd, data = frame
        group = of_key.get(key)
        if group is None:
            mismatches.append(("0x%X" % (key & 0x1FFFFFFF), "-", "no frame of this identifier", data.hex()))
            continue
        # The messages of one identifier transmit one after the other, in database order.
        k = seen.get(key, 0)
        seen[key] = k + 1
        m = None
        for candidate in group:
            count = len(state["transmit"].get(candidate.index, []))
            if k < count:
                m = candidate
                break
            k -= count
        if m is None:
            continue  # counted below
        variants = state["transmit"][m.index]
        raws = variants[k]
        encoded = m.encode({s.name: s.cm.phys2raw(s.physical(raws[s.name])) for s in m.signals if s.name in raws})
        # A transmit encodes into the message's current bytes: bits no
        # signal of this frame covers keep what the last transmit of its
        # identifier left (a frame is the current state of each message of it).
        covered = m.mask([s for s in m.signals if s.name in raws])
        before = int.from_bytes(previous.get(key, bytes(len(encoded))), "little")
        expected = ((before & ~covered) | (int.from_bytes(encoded, "little") & covered)).to_bytes(len(encoded), "little")
        previous[key] = expected
        expected += bytes(fd_length(len(expected)) - len(expected)) if m.fd else b""
        if fd != m.fd:
            mismatches.append((m.name, "-", "FD frame" if m.fd else "classic frame",
                               "FD frame" if fd else "classic frame"))
        if data == expected:
            continue
        differing = []
        if len(data) >= m.frame.size:
            got = m.frame.decode(data[:m.frame.size])
            want = m.frame.decode(expected[:m.frame.size])
            differing = [(n, want[n].raw_value, got[n].raw_value if n in got else None)
                         for n in want if n not in got or got[n].raw_value != want[n].raw_value]
        mismatches.append((m.name, "sent bytes", expected.hex(), data.hex()))
        for name, want_raw, got_raw in differing:
            mismatches.append((m.name, name + " (raw, sent)", want_raw, got_raw))
    for key, group in of_key.items():
        wanted = sum(len(state["transmit"].get(m.index, [])) for m in group)
        if seen.get(key, 0) != wanted:
            mismatches.append(("/".join(m.name for m in group), "sent frames", wanted, seen.get(key, 0)))

    # Each replayed frame is printed by every message of its identifier, each
    # decoding it with its own signals.
    expected_prints = [(m, sender, raws) for sender, raws in state["replay"] for m in of_key[sender.key]]
    if len(printed) != len(expected_prints):
        mismatches.append(("-", "received messages printed", len(expected_prints), len(printed)))
    for (m, sender, raws), (index, fields) in zip(expected_prints, printed):
        if index != m.index:
            mismatches.append((m.name, "printed message", m.index, index))
            continue
        decoded = m.frame.decode(sender.encode(raws))
        for s in m.signals:
            if s.name not in decoded:
                continue  # not selected by the multiplexor: canmatrix gives no value
            if s.field not in fields:
                mismatches.append((m.name, s.name, "a printed value", "none"))
                continue
            phys, raw_field = fields[s.field]
            want = decoded[s.name]
            if not physical_matches(want.phys_value, phys, s, want.raw_value):
                mismatches.append((m.name, s.name, str(want.phys_value), repr(phys)))
            if raw_field != expected_raw_field(s, want.raw_value):
                mismatches.append((m.name, s.name + " (raw)", expected_raw_field(s, want.raw_value), raw_field))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("prefix")
    parser.add_argument("workdir")
    parser.add_argument("dbc", nargs="+")
    parser.add_argument("--max-messages", type=int, default=200)
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.workdir = os.path.abspath(args.workdir)
    os.makedirs(args.workdir, exist_ok=True)

    project = os.path.join(args.workdir, "project")
    os.makedirs(project, exist_ok=True)
    states = [check_file(args, os.path.abspath(p), i, project) for i, p in enumerate(args.dbc)]
    built = [s for s in states if "target" in s]
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(bindings_peer LANGUAGES C CXX)\n"
                "find_package(qorvend CONFIG REQUIRED)\n")
        for s in built:
            f.write("qorvend_add_plugin(%s SOURCES %s/plugin.c)\n" % (s["target"], s["target"]))
            f.write("qorvend_add_database(%s \"%s\")\n" % (s["target"], s["path"]))
    build = os.path.join(args.workdir, "build")
    if built:
        configure = subprocess.run(["cmake", "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                    "-DCMAKE_PREFIX_PATH=" + args.prefix], capture_output=True, text=True)
        if configure.returncode != 0:
            sys.stderr.write(configure.stdout + configure.stderr)
            print("bindings peer check: the plug-ins' project does not configure")
            return 1

    host = os.path.join(args.prefix, "bin", "qorvend-host")
    failed = False
    totals = {"files": 0, "refused": 0, "peer_refused": 0, "messages": 0, "signals": 0, "mismatches": 0}
    for s in states:
        totals["files"] += 1
        if "refused" in s:
            totals["refused"] += 1
            print("%s: refused by qorvend-dbcgen, skipped: %s" % (s["name"], s["refused"]))
            continue
        if "peer_refused" in s:
            totals["peer_refused"] += 1
            print("%s: refused by canmatrix, skipped: %s" % (s["name"], s["peer_refused"]))
            continue
        result = subprocess.run(["cmake", "--build", build, "--target", s["target"]], capture_output=True,
                                text=True, errors="replace")
        if result.returncode != 0:
            failed = True
            print("%s: the plug-in does not build:\n%s" % (s["name"], (result.stdout + result.stderr)[-4000:]))
            continue
        sent_log = os.path.join(args.workdir, s["target"] + ".sent.log")
        plugin = os.path.join(build, s["target"] + ".so")
        try:
            run = subprocess.run([host, "--dbc", s["path"], "--replay", s["log"], "--fast", "--log-sent-only", "--log", sent_log,
                                  plugin], capture_output=True, text=True, encoding="utf-8", errors="replace",
                                 timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            failed = True
            print("%s: qorvend-host did not finish within %d s" % (s["name"], TIMEOUT))
            continue
        if run.returncode != 0:
            failed = True
            print("%s: qorvend-host ended with status %d: %s" % (s["name"], run.returncode, run.stderr.strip()))
            continue
        # A message the bindings name otherwise than the emulator's reading of the file.
        unbound = [line for line in run.stderr.splitlines() if "the plug-in asked for" in line]
        if unbound:
            s["mismatches"].append(("-", "messages bound by name", "all", unbound[0]))
        compare(s, parse_sent(sent_log), parse_printed(run.stdout))
        signals = sum(len(m.signals) for m in s["messages"])
        totals["messages"] += len(s["messages"])
        totals["signals"] += signals
        totals["mismatches"] += len(s["mismatches"])
        print("%s: %d of %d messages checked (%d signals, %d frames sent, %d replayed), %d skipped, %d mismatches" % (
            s["name"], len(s["messages"]), s["total"], signals, sum(len(v) for v in s["transmit"].values()),
            len(s["replay"]), len(s["skipped"]), len(s["mismatches"])))
        for name, why in s["skipped"]:
            if not why.startswith("beyond the cap"):
                print("  skipped message %s: %s" % (name, why))
        capped = sum(1 for _, why in s["skipped"] if why.startswith("beyond the cap"))
        if capped:
            print("  %d messages beyond the cap of %d not checked" % (capped, args.max_messages))
        for m in s["messages"]:
            if m.overlapping:
                print("  transmit of %s not checked: signals %s and %s share bits" % ((m.name,) + m.overlapping))
            for name, why in m.skipped_signals:
                print("  skipped signal %s.%s: %s" % (m.name, name, why))
        for message, signal, expected, got in s["mismatches"]:
            print("  MISMATCH %s %s: expected %s, got %s" % (message, signal, expected, got))
    print("bindings peer check: %d files (%d refused by qorvend-dbcgen, %d by canmatrix), %d messages, "
          "%d signals, %d mismatches" % (totals["files"], totals["refused"], totals["peer_refused"],
                                         totals["messages"], totals["signals"], totals["mismatches"]))
    return 1 if failed or totals["mismatches"] else 0


if __name__ == "__main__":
    sys.exit(main())
