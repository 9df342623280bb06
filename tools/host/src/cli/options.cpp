// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).

#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host_table/text.h"

namespace qvhost {

// Turns the program's arguments into a checked Options value and holds the version and help texts.
// parseOptions walks the arguments once from left to right and hands sizes, times and key events
// to the small parsers above it. Each of them either returns a value in range or throws UsageError
// with the offending text, so no half-read value gets into the options. Rules that concern several
// options together are checked only after the walk, when their order no longer matters. Names of
// files and networks are stored as given, without being looked up here.
uint64_t parseSize(const std::string& option, const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    // std::stoull itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // value, so the first character has to be a digit.
    const bool digits = !text.empty() && text[0] >= '0' && text[0] <= '9';
    try {
        if (digits) value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        // Reached when the number does not fit 64 bits. A count of 0 makes the unit "?" below,
        // which matches no suffix, so the text is refused like any other malformed one.
        used = 0;
    }
    const std::string unit = digits && used > 0 ? text.substr(used) : std::string("?");
    int shift = -1;
    if (unit.empty()) shift = 0;
    else if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    // The shift must be known to be 0 or more before it is used in the last test. That test
    // refuses values whose top bits the shift would lose: with G the limit is 17179869183, and
    // 17179869184G would come out as 0.
    if (shift < 0 || value == 0 || value > (~0ULL >> shift)) {
        throw UsageError(option + " takes a size in bytes, with K, M or G after it where wanted (such as 8G), not \"" +
                         text + "\"");
    }
    // "8G" gives 8 << 30 = 8589934592.
    return static_cast<uint64_t>(value) << shift;
}

// Accepts what strtod does, exponents included, as long as the whole text is used up: "1.5" gives
// 1500000 and "2e-3" gives 2000, while "5s" is refused.
int64_t parseSeconds(const std::string& option, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise condemn a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Empty text needs its own test, because strtod then stops at the terminator as if all had
    // been read. The isfinite test catches "nan", which passes every comparison here, and "inf".
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0) {
        throw UsageError(option + " takes a number of seconds, not \"" + text + "\"");
    }
    // Checked before the conversion: at most 3.15576e14 microseconds fit int64_t easily and stay
    // below 2^53, where a double still holds each whole number exactly.
    if (value > static_cast<double>(kMaxTimeSeconds)) {
        throw UsageError(option + " takes at most " + std::to_string(kMaxTimeSeconds) + " seconds (10 years), not \"" +
                         text + "\"");
    }
    // Rounds instead of truncating, since a decimal fraction times 1e6 may land just below the
    // whole number meant.
    return std::llround(value * 1e6);
}

// Splits at the first colon, so the key may itself be one: "2::" is the key ':' at 2 s. "1.5:a:2"
// gives 1500000 microseconds, key 'a' and flags 2.
KeyEvent parseKeyEvent(const std::string& text) {
    KeyEvent event;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw UsageError("key event \"" + text + "\" is not TIME:KEY[:FLAGS]");
    event.atUs = parseSeconds("--key", text.substr(0, colon));
    std::string key = text.substr(colon + 1);
    std::string flags;
    // A last ":digit" is the flags, unless the key itself is ':'.
    if (key.size() > 2 && key[key.size() - 2] == ':') {
        // With "2:::1" the rest is "::1": the flags become "1" and the key ':'. The flags are cut
        // off before the key is read, so "0x41:1" leaves a clean "0x41" for the number parser.
        flags = key.substr(key.size() - 1);
        key.resize(key.size() - 2);
    }
    // A bare "0x" does not count as a code; it goes to the other branch and is refused there for
    // having two characters.
    if (key.size() > 2 && key.compare(0, 2, "0x") == 0) {
        char* end = nullptr;
        const unsigned long code = std::strtoul(key.c_str() + 2, &end, 16);
        // A number too large for unsigned long comes back as its maximum, so the upper limit
        // refuses that as well.
        if (*end != '\0' || code > 0xFFFF) throw UsageError("key code \"" + key + "\" is not 0x0 to 0xFFFF");
        event.key = static_cast<uint32_t>(code);
    } else {
        const HostString units = toHost(key);
        if (units.size() != 1) throw UsageError("key \"" + key + "\" is not one character or a 0x code");
        // Passing through uint16_t keeps a unit with its top bit set from being sign-extended,
        // whatever the signedness of the unit type.
        event.key = static_cast<uint16_t>(units[0]);
    }
    if (!flags.empty()) {
        // The flags are one character by the way they were cut, so testing the first is enough.
        // "1:a:x" fails here and not as a bad key.
        if (flags[0] < '0' || flags[0] > '3') throw UsageError("key flags \"" + flags + "\" are not 0 to 3");
        event.flags = static_cast<uint32_t>(flags[0] - '0');
    }
    return event;
}

// An option with a single value may be repeated and the last one wins; nodes, buses, bit rates,
// mappings and keys add up in the order given.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        // Only long options are split, and at the first '=': "--map=can0=HS_CAN" becomes "--map"
        // with the value "can0=HS_CAN". A plug-in path containing '=' stays whole, and "-q=1" ends
        // up as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
                hasValue = true;
            }
        }
        // Takes the following argument whatever it looks like, which lets "--log -" work but also
        // makes "--log --fast" name a file "--fast". Advancing i keeps the loop from reading the
        // value again as a plug-in, so a branch may call this only once for each value it needs.
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        // Refuses "--fast=0", which would otherwise switch the option on.
        auto noValue = [&]() {
            if (hasValue) throw UsageError(arg + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            noValue();
            // Does not stop the walk: a mistake in a later argument is still reported instead of
            // the help text.
            o.help = true;
        } else if (arg == "--version") {
            noValue();
            o.version = true;
        } else if (arg == "--list") {
            noValue();
            o.list = true;
        } else if (arg == "--dbc") {
            o.dbc = takeValue();
        } else if (arg == "--dbc-network") {
            o.dbcNetwork = takeValue();
        } else if (arg == "--values") {
            o.values = takeValue();
        } else if (arg == "--replay") {
            o.replay = takeValue();
        } else if (arg == "--fast") {
            noValue();
            o.fast = true;
        } else if (arg == "--map") {
            const std::string pair = takeValue();
            const size_t equals = pair.find('=');
            // Both sides must be non-empty; "can0=" and "=HS_CAN" are refused along with text that
            // has no '='.
            if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size()) {
                throw UsageError("--map takes INTERFACE=NETWORK, not \"" + pair + "\"");
            }
            o.interfaceMap.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (arg == "--node" || arg == "--bus" || arg == "--bitrate") {
            const std::string pair = takeValue();
            // The first '=' separates, so a plug-in path or bus text on the right may contain more
            // of them, but a name on the left cannot.
            const size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size()) {
                throw UsageError(arg + " takes " + (arg == "--node" ? "NAME=PLUGIN" : arg == "--bus" ? "NETWORK=BUS" : "NETWORK=BITS") +
                                 ", not \"" + pair + "\"");
            }
            const std::string left = pair.substr(0, equals);
            const std::string right = pair.substr(equals + 1);
            if (arg == "--node") {
                // Bare plug-ins are in this list with an empty name. They cannot clash here, since
                // the left side is never empty.
                for (const auto& node : o.nodes) {
                    if (node.first == left) throw UsageError("--node: two nodes named \"" + left + "\"");
                }
                o.nodes.emplace_back(left, right);
            } else if (arg == "--bus") {
                o.buses.emplace_back(left, right);
            } else {
                char* end = nullptr;
                const long long bits = std::strtoll(right.c_str(), &end, 10);
                // The whole text must be digits, so "500k" is refused while "500000" passes. A
                // number too large for long long is returned as its limit and fails the range
                // test.
                if (*end != '\0' || bits < 1000 || bits > 100'000'000) {
                    throw UsageError("--bitrate takes NETWORK=BITS (1000 to 100000000), not \"" + pair + "\"");
                }
                o.bitrates.emplace_back(left, bits);
            }
        } else if (arg == "--key") {
            o.keys.push_back(parseKeyEvent(takeValue()));
        } else if (arg == "--keys") {
            const std::string list = takeValue();
            size_t start = 0;
            // Empty items are skipped, so "1:a,,2:b," gives two events. As each comma separates, a
            // comma as key needs --key or its code 0x2C.
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!item.empty()) o.keys.push_back(parseKeyEvent(item));
                // Must come before the step below: npos + 1 wraps to 0 and would start the list
                // over.
                if (comma == std::string::npos) break;
                // After a trailing comma this equals the list's size, where find and substr are
                // still allowed and yield an empty last item.
                start = comma + 1;
            }
        } else if (arg == "--duration") {
            o.durationUs = parseSeconds(arg, takeValue());
        } else if (arg == "--log") {
            o.log = takeValue();
        } else if (arg == "--no-log") {
            noValue();
            // Empty means no log, the default being "-". Of --log and --no-log the later one
            // counts, and "--log=" has the same effect as --no-log.
            o.log.clear();
        } else if (arg == "--log-sent-only") {
            noValue();
            o.logSentOnly = true;
        } else if (arg == "--asc") {
            o.asc = takeValue();
        } else if (arg == "--blf") {
            o.blf = takeValue();
        } else if (arg == "--trc") {
            o.trc = takeValue();
        } else if (arg == "--report") {
            o.report = takeValue();
        } else if (arg == "--drive-c") {
            o.driveC = takeValue();
        } else if (arg == "--stop-timeout") {
            o.stopTimeoutUs = parseSeconds(arg, takeValue());
        } else if (arg == "--max-gap") {
            o.maxGapUs = parseSeconds(arg, takeValue());
        } else if (arg == "--pipe-limit") {
            o.pipeLimitBytes = parseSize(arg, takeValue());
        } else if (arg == "--echo") {
            noValue();
            o.echo = true;
        } else if (arg == "--status") {
            noValue();
            o.status = StatusMode::On;
        } else if (arg == "--no-status") {
            noValue();
            o.status = StatusMode::Off;
        } else if (arg == "--quiet" || arg == "-q") {
            noValue();
            o.quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            noValue();
            o.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this test and is taken as a plug-in path below.
            throw UsageError("unknown option \"" + arg + "\"");
        } else {
            o.nodes.emplace_back(std::string(), arg);
        }
    }
    // The first node in command-line order, whether it was given with --node or bare.
    if (!o.nodes.empty()) o.plugin = o.nodes.front().second;
    if (o.quiet && o.verbose) throw UsageError("-q and -v exclude each other");
    // Runs after the walk, so --list, --help or --version may stand anywhere and still lift the
    // need for a plug-in.
    if (o.plugin.empty() && !o.help && !o.version && !o.list) throw UsageError("no plug-in given");
    // Events from --key and --keys share one list. The stable sort keeps those with equal times in
    // the order given: "--key 1:a --key 1:b" presses a before b.
    std::stable_sort(o.keys.begin(), o.keys.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.atUs < b.atUs; });
    return o;
}

std::string versionText() {
#ifndef QORVEND_VERSION_TEXT
// A build that defines this itself must use a string literal, because it is joined to its
// neighbours below at compile time.
#define QORVEND_VERSION_TEXT "unknown"
#endif
    return "qorvend-host " QORVEND_VERSION_TEXT " (host interface 2.1)\n";
}

std::string usageText() {
    // Printed exactly as it stands, line breaks and columns included. The defaults and limits
    // quoted in it (4G, 3600, 2 seconds, 315576000) are copies of those in Options and
    // kMaxTimeSeconds and have to be changed along with them. A closing parenthesis directly
    // followed by a double quote would end the literal early.
    return R"(Usage: qorvend-host [OPTIONS] PLUGIN [PLUGIN...]
Runs a plug-in (a .so built with qorvend_add_plugin; on Windows the .dll)
without the host: loads it, runs the version handshake and Init, then one
measurement: BeforeStarted, Started, Main on a thread of its own, ProcessMs
every millisecond, ProcessGUI every 100 ms, EveryMessage for replayed frames,
KeyPress from the key script, and Stopped at the end.

When the measurement ends:
  with --duration      after that time (Ctrl-C still stops it earlier), even
                       when Main has returned long before
  without --duration   once Main has returned and every input given (the
                       --replay log, the key script) has been delivered; a
                       Main that waits for the stop keeps the measurement
                       running until Ctrl-C (the status line says so)
The summary names the rule that ended it.

Time: the wall clock, or with --fast the replay's clock: ProcessMs,
ProcessGUI, keys and --duration then follow the log's time (one ProcessMs per
millisecond of log, as fast as the plug-in takes them); once nothing is left
to deliver, the clock goes on at wall-clock pace.

The plug-in's output-window text goes to stdout as UTF-8; sent frames go to
stdout (or --log FILE) in candump format; warnings, the status line and the
summary go to stderr.

Database:
  (default)            the built-in database: the 111 networks, the 57
                       database messages and TX_data123_HS_CAN. Database
                       message k (in the order of the object table) has
                       identifier 0x200 + k; the transmit message has 0x123;
                       all identifiers are standard. A message named ..._HS_CAN
                       (more exactly: ending in "_<network>") travels on that
                       network, the others on varnox. Signals Signal1..N have
                       the record's raw widths, packed little-endian (Intel)
                       from bit 0, unsigned (64-bit ones signed), factor 1,
                       offset 0; the length is the shortest frame length (8,
                       12, 16, 20, 24, 32, 48, 64) holding them, at most 16
                       bytes for a short record. The transmit message has 8
                       bytes and no signals. All bytes start at 0.
                       --list prints it.
  --dbc FILE           messages and signals from a DBC file instead; each
                       message is a database and a transmit message, indexed
                       in file order
  --dbc-network NAME   the network the DBC's messages travel on (default
                       "HS CAN"; a name or its identifier such as HS_CAN)
  --values FILE        preload host values: lines INDEX = NUMBER,
                       INDEX = "TEXT", INDEX[ELEMENT] = ...; '#' comments
  --list               print the database (messages with their signals) and exit

Measurement (SECONDS: 0 to 315576000, that is 10 years):
  --replay FILE        deliver the frames of a candump, ASC, BLF or TRC log to
                       EveryMessage at their recorded timing
  --fast               ... as fast as possible instead, on the replay's clock
  --max-gap SECONDS    a gap between two frames of the replay longer than this
                       (default 3600) is jumped over with --fast, without the
                       ProcessMs and ProcessGUI calls in it; in real time it
                       is waited out; both with a warning
  --pipe-limit SIZE    a --replay that is a pipe or a device is copied into a
                       temporary file first, up to SIZE bytes (K, M or G may
                       follow; default 4G); a longer one is refused
  --map IFACE=NETWORK  the network of a log interface (default: a network's
                       identifier such as HS_CAN names it; canN and vcanN
                       are network N; ASC and BLF channel N is network N-1)
  --key TIME:KEY[:FLAGS]  KeyPress at TIME seconds; KEY one character or
                       0xCODE; FLAGS 0 to 3 (repeatable)
  --keys LIST          several TIME:KEY[:FLAGS], separated by commas
  --duration SECONDS   the length of the measurement
  --echo               frames the plug-in sends also come back to its own
                       EveryMessage, after the send (off by default: the
                       plug-in receives the replay's frames only)
  --stop-timeout SECONDS  after a stop, how long to wait for Main to return
                       before leaving without unloading the plug-in (2)
  --drive-c DIR        the directory the plug-in sees as drive C: (POSIX;
                       sets QORVEND_DRIVE_C)

Several nodes and live buses:
  PLUGIN PLUGIN...     each plug-in is a node of the same measurement: a
                       frame one node sends reaches every other node's
                       EveryMessage (its own too with --echo), in time order
                       with the replay's frames; the host values are shared;
                       the same file twice is loaded as two modules with
                       separate state
  --node NAME=PLUGIN   a node with a name of its own (default: the file name)
  --bus NETWORK=udp:GROUP:PORT  join a UDP multicast bus (python-can's
                       udp_multicast: msgpack frames, IPv4 or IPv6) for the
                       network: the nodes' frames go out on it, its frames
                       reach every node (Linux)
  --bus NETWORK=socketcan:IFACE  the same on a SocketCAN interface (classic
                       and FD frames; error frames reach ErrorFrame) (Linux)
  --bitrate NETWORK=BITS  the network's bit rate, for the bus load in the
                       summary (default: a DBC's Baudrate attribute)
A live bus that fails stops the measurement with exit status 1.

Output:
  --log FILE           the candump log of the bus to FILE ("-": stdout, the
                       default): every frame replayed, received from a live
                       bus or sent by a node, in the order the bus carried it
  --no-log             no candump log
  --asc FILE           also write the frames as an ASC log (Rx/Tx)
  --blf FILE           also write the frames as a BLF log (Rx/Tx)
  --trc FILE           also write the frames as a TRC log (version 2.1, Rx/Tx)
  --log-sent-only      the logs keep only the frames the nodes sent
  --report FILE        write the measurement as one HTML page: summary,
                       signals over time, trace, output (at its end)
  --status, --no-status  the status line on stderr (default: when stderr
                       is a terminal)
  -v, --verbose        every warning in full (names the database lacks, one
                       a line)
  -q, --quiet          no warnings, no status line; of the summary only its
                       faults
  --version            the version of this program and of the host interface
  -h, --help           this text

Exit status: 0 after a measurement, 130 when interrupted, 1 on an error in a
file (named with its line) or the plug-in (also a Main that does not return
after the stop), 2 on a usage error.
)";
}

}  // namespace qvhost
