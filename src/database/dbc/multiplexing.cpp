// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader's multiplexing: extended multiplexing (SG_MUL_VAL_), and
// the multiplexor of every multiplexed signal.

#include "database/dbc/reader.h"

namespace qvhost::dbc {

// Called from readStatement, which has already consumed the keyword. It only parses the statement
// and queues it in multiplexing_. The names are not looked up here; resolveMultiplexing does that
// once read() has gone through every line, so a statement may name a message that comes later in
// the file.
void DbcReader::readMultiplexing(Scanner& s, long line) {
    // SG_MUL_VAL_ <message> <signal> <multiplexor> <low>-<high>, ...
    MultiplexStatement m{line, 0, {}, {}, {}};
    m.messageId = s.unsignedNumber("a message identifier");
    m.signal = s.name("a signal name");
    m.multiplexor = s.name("the name of the multiplexor");
    do {
        const unsigned long long low = s.unsignedNumber("the low end of a multiplexor value range");
        s.expect('-', "between the low and the high end of a multiplexor value range");
        const unsigned long long high = s.unsignedNumber("the high end of a multiplexor value range");
        // Both ends are read as unsigned but stored as int64_t, so a high end above INT64_MAX has
        // to be refused before the cast. The low end needs no such check of its own, since it may
        // not exceed the high end. A range of one value, such as 3-3, passes; 5-2 does not.
        if (low > high || high > static_cast<unsigned long long>(INT64_MAX)) {
            s.fail("multiplexor value range " + std::to_string(low) + "-" + std::to_string(high) +
                   " (expected a low end not above the high end)");
        }
        m.ranges.push_back(MultiplexRange{static_cast<int64_t>(low), static_cast<int64_t>(high)});
    } while (s.accept(','));
    // The text given to the scanner was cut before the ';', so anything still left after the last
    // range does not belong to the statement.
    if (!s.atEnd()) s.fail("expected ',' and another value range, or ';'");
    multiplexing_.push_back(std::move(m));
}

// Works in two passes. The first applies the queued SG_MUL_VAL_ statements; the second goes
// through each message, gives the remaining multiplexed signals their selector and then follows
// every selector chain. The selectors are indexes into the message's signals, so this has to run
// before compact() removes the signals left out.
void DbcReader::resolveMultiplexing() {
    // Tells the first statement for a signal, which sets its ranges, from later ones, which add to
    // them.
    std::map<size_t, std::set<size_t>> assigned;  // message -> signals an SG_MUL_VAL_ placed
    for (const MultiplexStatement& statement : multiplexing_) {
        // Every message of the identifier that has the signal (most often one).
        std::vector<std::pair<size_t, int>> targets;
        bool silent = false;
        for (const size_t index : messagesWith(statement.messageId)) {
            bool leftOutHere = false;
            const int signal = findSignal(index, statement.signal, leftOutHere);
            silent |= leftOutHere;
            if (signal >= 0) targets.emplace_back(index, signal);
        }
        // A statement about a signal or message that was left out gets no further warning; only a
        // name the file never defined does.
        if (targets.empty() && !silent && !leftOutMessage(statement.messageId)) {
            sloppy("reference", statement.line,
                   "SG_MUL_VAL_ names signal " + statement.signal + " of message " +
                       std::to_string(statement.messageId) + ", which the file does not define; read over");
        }
        // Of several messages with that signal, those with that multiplexor.
        if (targets.size() > 1) {
            std::vector<std::pair<size_t, int>> withMultiplexor;
            for (const auto& target : targets) {
                bool leftOutHere = false;
                // A multiplexor that was left out counts as present, so that the loop below leaves
                // the signal out with it. If no candidate has the multiplexor, all of them stay in
                // targets and the loop below reports the error.
                if (findSignal(target.first, statement.multiplexor, leftOutHere) >= 0 || leftOutHere) {
                    withMultiplexor.push_back(target);
                }
            }
            if (!withMultiplexor.empty()) targets = std::move(withMultiplexor);
        }
        for (const auto& [index, signal] : targets) {
            Message* m = &messages_[index];
            bool multiplexorLeftOut = false;
            const int multiplexor = findSignal(index, statement.multiplexor, multiplexorLeftOut);
            auto fail = [&](const std::string& what) { throw InputError(file_, statement.line, what); };
            Signal& sig = m->signals[static_cast<size_t>(signal)];
            if (multiplexor < 0 && multiplexorLeftOut) {
                leftOut(statement.line, "signal " + sig.name + " of message " + m->name + ": its multiplexor " +
                                            statement.multiplexor + " is left out; left out too");
                leaveOutSignal(index, static_cast<size_t>(signal));
                continue;
            }
            if (multiplexor < 0) fail("SG_MUL_VAL_: message " + m->name + " has no signal " + statement.multiplexor);
            if (!m->signals[static_cast<size_t>(multiplexor)].multiplexor) {
                fail("SG_MUL_VAL_: signal " + statement.multiplexor + " of message " + m->name +
                     " is no multiplexor (expected M or m<value>M after its name)");
            }
            if (!infos_[index].multiplexed[static_cast<size_t>(signal)]) {
                if (!sig.multiplexor) {
                    fail("SG_MUL_VAL_: signal " + sig.name + " of message " + m->name +
                         " is not multiplexed (expected m<value> after its name)");
                }
                // Some writers mark a cascaded multiplexor M alone and say in
                // SG_MUL_VAL_ alone which multiplexor selects it.
                sloppy("cascade", statement.line,
                       "signal " + sig.name + " of message " + m->name + " is marked M, not m<value>M, and SG_MUL_VAL_ has " +
                           statement.multiplexor + " select it; read as a multiplexor that " + statement.multiplexor +
                           " selects");
                // Keeps this signal out of topLevel in the second pass. With A and B both marked M
                // and a statement that has A select B, only A remains there, so plain m<value>
                // signals still have one multiplexor to follow.
                infos_[index].multiplexed[static_cast<size_t>(signal)] = true;
            }
            // The first statement replaces whatever selectedBy held; further ones with the same
            // multiplexor append. Statements with 0-1 and then 4-4 leave both ranges in the list.
            if (assigned[index].insert(static_cast<size_t>(signal)).second) {
                sig.selector = multiplexor;
                sig.selectedBy = statement.ranges;
            } else if (sig.selector != multiplexor) {
                fail("SG_MUL_VAL_: signal " + sig.name + " of message " + m->name + " already has multiplexor " +
                     m->signals[static_cast<size_t>(sig.selector)].name);
            } else {
                sig.selectedBy.insert(sig.selectedBy.end(), statement.ranges.begin(), statement.ranges.end());
            }
        }
    }

    for (size_t i = 0; i < messages_.size(); ++i) {
        Message& m = messages_[i];
        const MessageInfo& info = infos_[i];
        // Multiplexed signals without SG_MUL_VAL_ follow the message's one
        // multiplexor that is not multiplexed itself.
        std::vector<size_t> topLevel;
        bool topLevelLeftOut = false;
        for (size_t k = 0; k < m.signals.size(); ++k) {
            if (!m.signals[k].multiplexor || info.multiplexed[k]) continue;
            if (info.leftOut[k]) topLevelLeftOut = true;
            else topLevel.push_back(k);
        }
        for (size_t k = 0; k < m.signals.size(); ++k) {
            // Signals that a statement placed already have a selector and keep it.
            if (!info.multiplexed[k] || m.signals[k].selector >= 0 || info.leftOut[k]) continue;
            if (topLevel.empty() && topLevelLeftOut) {
                leftOut(info.signalLines[k],
                        "signal " + m.signals[k].name + " of message " + m.name + ": its multiplexor is left out; left out too");
                leaveOutSignal(i, k);
                continue;
            }
            if (topLevel.empty()) {
                throw InputError(file_, info.line, "message " + m.name + " has multiplexed signals but no multiplexor");
            }
            // With two or more candidates nothing in the signal's own line tells which one selects
            // it, so this is an error rather than a guess.
            if (topLevel.size() > 1) {
                throw InputError(file_, info.signalLines[k],
                                 "signal " + m.signals[k].name + ": message " + m.name + " has " +
                                     std::to_string(topLevel.size()) +
                                     " multiplexors; expected an SG_MUL_VAL_ naming the one that selects it");
            }
            // Only the selector is filled in; selectedBy stays as it was.
            m.signals[k].selector = static_cast<int>(topLevel[0]);
        }
        // Cascaded multiplexors end at one that is always present; a signal
        // whose multiplexor (or one above it) is left out goes with it.
        for (size_t k = 0; k < m.signals.size(); ++k) {
            if (info.leftOut[k]) continue;
            size_t steps = 0;
            for (int at = m.signals[k].selector; at >= 0; at = m.signals[static_cast<size_t>(at)].selector) {
                // A chain without a circle cannot take more steps than the message has signals. If
                // A and B select each other in a message of three signals, the walk from A goes B,
                // A, B, and the fourth step exceeds 3. A signal that selects itself is caught the
                // same way.
                if (++steps > m.signals.size()) {
                    throw InputError(file_, info.signalLines[k],
                                     "signal " + m.signals[k].name + " of message " + m.name +
                                         ": its multiplexors select one another in a circle");
                }
                // Checked at every step of the chain, so the order of the signals does not matter.
                // If C is selected by B, B by A, and A is left out, C goes too even when it is
                // visited before B has been marked.
                if (info.leftOut[static_cast<size_t>(at)]) {
                    leftOut(info.signalLines[k], "signal " + m.signals[k].name + " of message " + m.name +
                                                     ": its multiplexor " + m.signals[static_cast<size_t>(at)].name +
                                                     " is left out; left out too");
                    leaveOutSignal(i, k);
                    break;
                }
            }
        }
    }
}

}  // namespace qvhost::dbc
