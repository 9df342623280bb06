// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).
//
// qorvend-host: plays the host for a plug-in built against the qorvend
// interface, without the host application and without hardware.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "database/database.h"
#include "database/input_error.h"
#include "host_table/emulator.h"
#include "host_table/values.h"
#include "logs/candump.h"
#include "measurement/measurement.h"
#include "nodes/node.h"
#include "nodes/plugin.h"
#include "nodes/run_nodes.h"
#include "platform/platform.h"
#include "platform/tool_support.h"
#include "report/report.h"

namespace {

using namespace qvhost;

// Runs one measurement from the command line and turns its outcome into the exit status. The
// options are parsed first, since help, version and usage errors end the program before anything
// is loaded or opened. Then come the database, the host values and the replay, then the output
// files, and last runNodes, which gets all of them by reference. Problems with input travel as
// exceptions to the handlers at the end of run, which print them and choose the status. Files are
// closed by their owning pointers, so the order in which those are declared decides what is still
// open when a writer is destroyed.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Ctrl-C and SIGTERM counted for the measurement loop from here on, whichever
// thread (ours or one the plug-in starts) the system hands them to.
struct InterruptWatch {
    InterruptWatch() { qorvend::platform::startInterruptWatch(); }
    ~InterruptWatch() { qorvend::platform::stopInterruptWatch(); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

FilePtr openOutput(const std::string& path, const char* what) {
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) throw InputError(path, 0, std::string("cannot create the ") + what);
    return f;
}

void listDatabase(const Database& db) {
    std::printf("Database: %s\n", db.source.c_str());
    std::printf("Networks:\n");
    for (size_t n = 0; n < db.networks.size(); ++n) {
        std::printf("  %3zu  %-24s %s\n", n, db.networks[n].identifier.c_str(), db.networks[n].name.c_str());
    }
    // The list holds positions in db.messages, but the index printed is the position in the list
    // itself, counted from 0 for each of the two lists.
    auto printMessages = [&](const char* title, const std::vector<size_t>& list, bool withSignals) {
        std::printf("%s:\n", title);
        for (size_t i = 0; i < list.size(); ++i) {
            const Message& m = db.messages[list[i]];
            char id[16];
            // Identifier 0x123 prints as "123" when standard and as "00000123x" when extended, so
            // the two stay distinct in the listing.
            std::snprintf(id, sizeof id, m.extended ? "%08Xx" : "%03X", static_cast<unsigned>(m.id));
            // The FD mark is printed only up to 8 bytes: a longer message cannot be a classic
            // frame, so its length already tells.
            std::printf("  %3zu  %-8s %-10s %2zu bytes %2zu signals  %s%s\n", i, id,
                        db.networks[static_cast<size_t>(m.network)].identifier.c_str(), m.length, m.signals.size(),
                        m.name.c_str(), m.fd && m.length <= 8 ? " (FD)" : "");
            if (!withSignals) continue;
            // The signals in their order: the order of the values a binding exchanges.
            for (const Signal& sig : m.signals) {
                // The temporary string built for the unit lives until the end of the whole printf
                // statement, so its c_str() is valid here. It would dangle if moved into a pointer
                // variable first.
                std::printf("         %-32s %2u bit%s at %-3u %-8s %-8s raw * %g + %g%s%s%s\n", sig.name.c_str(),
                            sig.length, sig.length == 1 ? " " : "s", sig.startBit,
                            sig.order == ByteOrder::Intel ? "Intel" : "Motorola",
                            sig.valueType == ValueType::Float32   ? "float"
                            : sig.valueType == ValueType::Float64 ? "double"
                            : sig.isSigned                        ? "signed"
                                                                  : "unsigned",
                            sig.factor, sig.offset, sig.unit.empty() ? "" : (" [" + sig.unit + "]").c_str(),
                            sig.multiplexor ? " multiplexor" : "", sig.selector >= 0 ? " multiplexed" : "");
            }
        }
    };
    printMessages("Database messages (index, hexadecimal identifier, network, length, signals, name; then each signal)",
                  db.databaseMessages, true);
    printMessages("Transmit messages", db.transmitMessages, false);
}

// What the report's summary says about the run besides its frames.
report::RunInfo reportInfo(const Options& options, const Database& database) {
    report::RunInfo info;
    for (const auto& [name, plugin] : options.nodes) info.plugin += (info.plugin.empty() ? "" : ", ") + plugin;
    if (info.plugin.empty()) info.plugin = options.plugin;
    info.database = database.source;
    if (!options.replay.empty()) info.inputs.push_back("--replay " + options.replay + (options.fast ? " --fast" : ""));
    for (const auto& [network, bus] : options.buses) info.inputs.push_back("--bus " + network + "=" + bus);
    if (!options.values.empty()) info.inputs.push_back("--values " + options.values);
    for (const KeyEvent& key : options.keys) {
        char line[64];
        // A key 0x41 at 1500000 microseconds becomes "--key at 1.5 s: 0x41". %g keeps six
        // significant digits, so 1234.5678 s is shown as 1234.57.
        std::snprintf(line, sizeof line, "--key at %g s: 0x%X", static_cast<double>(key.atUs) / 1e6,
                      static_cast<unsigned>(key.key));
        info.inputs.push_back(line);
    }
    // Tests whether a duration was given, not its value, so "--duration 0" is listed too.
    if (options.durationUs) {
        char line[64];
        std::snprintf(line, sizeof line, "--duration %g", static_cast<double>(*options.durationUs) / 1e6);
        info.inputs.push_back(line);
    }
    if (options.nodes.size() > 1) {
        for (const NodeFile& node : nameNodes(options.nodes)) info.inputs.push_back("node " + node.name + ": " + node.path);
    }
    return info;
}

// Returns the exit status: 2 for a usage error, 130 for an interruption that arrives as an
// exception, 1 for other exceptions, otherwise what runNodes returned, or 0 for help, version and
// the list.
int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    try {
        options = parseOptions(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qorvend-host: %s (see --help)\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }

    if (!options.report.empty() && !report::available()) {
        std::fprintf(stderr, "qorvend-host: --report: this build has no charting library (libjs-dygraphs)\n");
        return 2;
    }

    // Ctrl-C is counted from here on (even where the shell that started
    // the program ignores it), and looked for while a log is copied or
    // read, and by the measurement. Before the plug-in is loaded and the
    // replay's readers start: their threads inherit the blocked signals.
    const InterruptWatch interruptWatch;
    qorvend::platform::setBinaryMode(stdout);
    // Has no frame logs: it carries the messages from before runOutput exists and those of the
    // handlers below, where runOutput is already destroyed.
    Output output(stdout, nullptr, nullptr, stderr);
    output.setQuiet(options.quiet);
    // Both are declared outside the try block so that a handler can still finish the page after a
    // failure. The file comes first because locals are destroyed in reverse order: the report must
    // go before its file is closed.
    FilePtr reportFile;
    std::unique_ptr<report::Report> report;
    try {
        // Needed even with --dbc: its networks are what --dbc-network is looked up in before the
        // DBC's database replaces it.
        Database database = makeDefaultDatabase();
        if (!options.dbc.empty()) {
            const auto network = database.findNetwork(options.dbcNetwork);
            if (!network) {
                std::fprintf(stderr, "qorvend-host: --dbc-network: no network \"%s\" (see --list) (see --help)\n",
                             options.dbcNetwork.c_str());
                return 2;
            }
            database = makeDbcDatabase(options.dbc, *network);
            for (const std::string& warning : database.warnings) output.warning(warning);
        }
        // Ends before any output file is opened, so --list together with --log leaves an existing
        // log as it is.
        if (options.list) {
            listDatabase(database);
            return 0;
        }
        ValueStore values;
        if (!options.values.empty()) values.load(options.values);
        // Read, or checked and then streamed, before the plug-in starts.
        std::unique_ptr<FrameSource> replay = std::make_unique<OwnedReplaySource>(Replay());
        LogWarnings warnings;
        if (!options.replay.empty()) {
            replay = openReplay(options.replay, database, options.interfaceMap, std::uintmax_t{32} << 20, &warnings,
                                options.dbcNetwork, options.pipeLimitBytes);
            for (const std::string& warning : warnings) output.warning(warning);
        }

        FilePtr logFile;
        FilePtr ascFile;
        // Only borrowed: logFile owns the handle when it is a file, while stdout must not be
        // closed here. It stays null when no candump log is wanted.
        std::FILE* frames = nullptr;
        if (options.log == "-") frames = stdout;
        else if (!options.log.empty()) frames = (logFile = openOutput(options.log, "frame log")).get();
        if (!options.asc.empty()) ascFile = openOutput(options.asc, "ASC log");
        // Declared before the writer, so that the writer is destroyed while its file is still
        // open.
        FilePtr blfFile;
        std::unique_ptr<BlfWriter> blf;
        if (!options.blf.empty()) blf = std::make_unique<BlfWriter>((blfFile = openOutput(options.blf, "BLF log")).get());
        Output runOutput(stdout, frames, ascFile.get(), stderr);
        runOutput.setBlf(blf.get());
        runOutput.setSentOnly(options.logSentOnly);
        FilePtr trcFile;
        if (!options.trc.empty()) runOutput.setTrc((trcFile = openOutput(options.trc, "TRC log")).get());
        if (!options.report.empty()) {
            reportFile = openOutput(options.report, "report");
            report = std::make_unique<report::Report>(database, reportInfo(options, database), reportFile.get());
            // Repeats the replay's warnings on the page, since they were printed before the report
            // existed.
            for (const std::string& warning : warnings) report->warning(warning);
            runOutput.setReport(report.get());
        }
        runOutput.setQuiet(options.quiet);
        const bool statusWanted = options.status == StatusMode::On ||
                                  (options.status == StatusMode::Auto && qorvend::platform::isTerminal(stderr));
        // -q wins even over an explicit --status.
        runOutput.enableStatus(statusWanted && !options.quiet);

        if (!options.driveC.empty()) {
#if defined(_WIN32)
            runOutput.warning("--drive-c is ignored on Windows: the plug-in opens drive C: itself");
#else
            // With an error code these calls do not throw a filesystem error of their own, so a
            // bad path ends in the InputError that names --drive-c.
            std::error_code ec;
            const std::string dir = std::filesystem::absolute(options.driveC, ec).string();
            if (ec || !std::filesystem::is_directory(dir, ec)) throw InputError(options.driveC, 0, "--drive-c: not a directory");
            qorvend::platform::setEnvironment("QORVEND_DRIVE_C", dir.c_str());
#endif
        }

        const int status = runNodes(options, database, values, runOutput, *replay);
        // A replay's failure is kept in the source and does not surface through runNodes. Without
        // this check a log that broke off midway would end with the status of a normal run.
        if (replay->error()) std::rethrow_exception(replay->error());
        runOutput.flush();
        std::string reportError;
        if (report && !report->finish(&reportError)) throw InputError(options.report, 0, reportError);
        return status;
    } catch (const UsageError& e) {
        // UsageError is itself a std::exception, so this handler must stay ahead of the general
        // one, or the status would be 1 instead of 2.
        std::fprintf(stderr, "qorvend-host: %s (see --help)\n", e.what());
        return 2;
    } catch (const Interrupted& e) {
        output.error(e.what());
        // 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
        return 130;
    } catch (const std::exception& e) {
        output.error(e.what());
        if (report) {
            report->failed(e.what());
            // Takes no error text: the first failure has been printed already and decides the
            // status.
            report->finish(nullptr);
        }
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
