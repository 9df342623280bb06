// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader's messages (BO_) and their signals (SG_).

#include "database/dbc/reader.h"

#include <algorithm>
#include <cctype>

namespace qvhost::dbc {

namespace {

// The pseudo-message some tools write to hold signals of no message; its
// identifier varies from tool to tool.
const char* const kIndependentSignals = "VECTOR__INDEPENDENT_SIG_MSG";

}  // namespace

bool DbcReader::readMessageLine(Scanner& s) {
    s.identifier("BO_");
    unsigned long long writtenId = 0;
    unsigned long long writtenLength = 0;
    std::string fault;
    Message m = parseMessage(s, writtenId, writtenLength, fault);
    if (m.name == kIndependentSignals || m.name.empty()) {
        if (m.name.empty()) {
            sloppy("nameless", lineNumber_,
                   "message " + std::to_string(writtenId) + " has no name (no plug-in could bind to it): read over with its signals");
        }
        independentKeys_.insert(keyOf(writtenId));
        return true;
    }
    bool skipSignals = false;
    addMessage(std::move(m), writtenId, writtenLength, std::move(fault), skipSignals);
    return skipSignals;
}

void DbcReader::readSignalLine(Scanner& s) {
    s.identifier("SG_");
    bool multiplexed = false;
    std::string fault;
    Message& m = messages_.back();
    MessageInfo& info = infos_.back();
    Signal sig = parseSignal(s, m, multiplexed, fault);
    sig.line = lineNumber_;
    if (fault.empty()) {
        const auto first = info.signalByName.try_emplace(sig.name, m.signals.size());
        if (!first.second) {
            fault = "signal " + sig.name + " appears twice in message " + m.name + " (first on line " +
                    std::to_string(info.signalLines[first.first->second]) + ")";
        }
    }
    const bool out = !fault.empty();
    if (out) {
        leftOut(lineNumber_, fault + "; left out");
        info.leftOutNames.insert(sig.name);
    } else if (sig.factor == 0.0) {
        leftOut(lineNumber_, "signal " + sig.name + " of message " + m.name +
                                 ": factor 0; taken as it is (its physical value is its offset, and it is "
                                 "sent as raw 0)");
    }
    m.signals.push_back(std::move(sig));
    info.signalLines.push_back(lineNumber_);
    info.multiplexed.push_back(multiplexed);
    info.leftOut.push_back(out);
    info.leftOutCount += out ? 1 : 0;
}

Message DbcReader::parseMessage(Scanner& s, unsigned long long& writtenId, unsigned long long& writtenLength,
                                std::string& fault) {
    Message m;
    writtenLength = 0;
    fault.clear();
    writtenId = s.unsignedNumber("a message identifier");
    if (s.peek(':')) return m;  // no name: the caller reads it over
    bool loose = false;
    m.name = s.looseName("a message name", loose);
    if (loose) {
        sloppy("name", lineNumber_,
               "message " + m.name + ": a name with characters other than letters, digits and '_'; taken as it is");
    }
    s.expect(':', "after the message name");
    const unsigned long long length = s.unsignedNumber("the message length");
    writtenLength = length;
    if (m.name == kIndependentSignals) return m;
    // An identifier out of range costs the message, not the file.
    const MessageKey key = keyOf(writtenId);
    if (writtenId > 0xFFFFFFFFull) {
        fault = "message " + m.name + ": identifier " + std::to_string(writtenId) +
                " is out of range (expected at most 4294967295)";
    } else if (key.id > 0x1FFFFFFF) {
        fault = "message " + m.name + ": identifier " + std::to_string(writtenId) +
                " is beyond 29 bits (expected at most 536870911, or 2684354559 with bit 31 for an extended identifier)";
    } else if (key.extended && (writtenId & 0x80000000ull) == 0) {
        sloppy("extended", lineNumber_,
               "message " + m.name + ": identifier " + std::to_string(writtenId) +
                   " is above 0x7FF without bit 31; taken as an extended identifier");
    }
    m.id = key.id;
    m.extended = key.extended;
    // Above 64 bytes the caller leaves the message out.
    m.length = static_cast<size_t>(std::min(length, 64ull));
    if (!s.atEnd()) s.identifier("the sending node");
    if (!s.atEnd()) s.fail("unexpected text after the sending node");
    return m;
}

// A signal as its line writes it. Where it cannot be one of the message's
// signals (its length, its place in the frame, its name taken) `fault` says
// why, and the caller leaves it out.
Signal DbcReader::parseSignal(Scanner& s, const Message& m, bool& multiplexed, std::string& fault) {
    Signal sig;
    multiplexed = false;
    fault.clear();
    bool loose = false;
    sig.name = s.looseName("a signal name", loose);
    if (loose) {
        sloppy("name", lineNumber_,
               "signal " + sig.name + ": a name with characters other than letters, digits and '_'; taken as it is");
    }
    if (!s.accept(':')) {
        // Multiplexing: "M" (a multiplexor), "m<value>" (multiplexed), or
        // "m<value>M" (both: a multiplexor selected by another).
        const std::string mux = s.identifier("a multiplexing indicator (M, m<value> or m<value>M) or ':'");
        size_t digitsEnd = 1;
        while (digitsEnd < mux.size() && std::isdigit(static_cast<unsigned char>(mux[digitsEnd]))) ++digitsEnd;
        if (mux == "M") {
            sig.multiplexor = true;
        } else if (mux[0] == 'm' && digitsEnd > 1 && digitsEnd < 20 &&
                   (digitsEnd == mux.size() || (digitsEnd + 1 == mux.size() && mux.back() == 'M'))) {
            multiplexed = true;
            sig.multiplexor = digitsEnd < mux.size();
            const auto value = static_cast<int64_t>(std::strtoull(mux.substr(1, digitsEnd - 1).c_str(), nullptr, 10));
            sig.selectedBy.push_back(MultiplexRange{value, value});
        } else {
            // Other readers differ on such a signal (one leaves it out, one
            // takes it as plain unless the message has a multiplexor): it
            // costs the signal only.
            fault = "signal " + sig.name + " of message " + m.name + ": multiplexing indicator \"" + mux +
                    "\" (expected M, m<value> or m<value>M)";
        }
        s.expect(':', "after the multiplexing indicator");
    }
    const bool startBelowZero = s.accept('-');  // some writers' way of "outside the frame"
    const unsigned long long start = s.unsignedNumber("the start bit");
    s.expect('|', "between start bit and length");
    const unsigned long long length = s.unsignedNumber("the signal length");
    s.expect('@', "before the byte order");
    if (s.accept('1')) sig.order = ByteOrder::Intel;
    else if (s.accept('0')) sig.order = ByteOrder::Motorola;
    else s.fail("expected byte order 0 (Motorola) or 1 (Intel) after '@'");
    if (s.accept('+')) sig.isSigned = false;
    else if (s.accept('-')) sig.isSigned = true;
    else s.fail("expected '+' (unsigned) or '-' (signed) after the byte order");
    s.expect('(', "before factor and offset");
    sig.factor = s.realNumber("the factor");
    s.expect(',', "between factor and offset");
    sig.offset = s.realNumber("the offset");
    s.expect(')', "after the offset");
    if (s.peek('"')) {
        // Some writers leave the range out; nothing here depends on it.
        sloppy("range", lineNumber_, "signal " + sig.name + " has no [minimum|maximum]; taken as [0|0]");
    } else {
        s.expect('[', "before minimum and maximum");
        sig.minimum = s.realNumber("the minimum");
        s.expect('|', "between minimum and maximum");
        sig.maximum = s.realNumber("the maximum");
        s.expect(']', "after the maximum");
    }
    sig.unit = s.quoted("the unit text");
    // Receivers follow; the emulator has no use for them.

    if (!fault.empty()) return sig;
    const std::string layout = (startBelowZero ? "-" : "") + std::to_string(start) + "|" + std::to_string(length) + "@" +
                               (sig.order == ByteOrder::Intel ? "1" : "0") + (sig.isSigned ? "-" : "+");
    if (length < 1 || length > 64) {
        fault = "signal " + sig.name + " of message " + m.name + ": length " + std::to_string(length) +
                " (expected 1 to 64 bits)";
        return sig;
    }
    sig.length = static_cast<unsigned>(length);
    sig.startBit = static_cast<unsigned>(std::min(start, 8ull * 64));
    const size_t needed = startBelowZero || start >= 8 * 64 ? 0 : bytesNeeded(sig);
    if (needed == 0) {
        fault = "signal " + sig.name + " (" + layout + ") lies outside any frame (64 bytes) of message " + m.name;
        return sig;
    }
    if (needed > m.length) {
        // Kept, as other readers keep it: the codec reads it from frames that
        // carry its bytes (0 from shorter ones) and encodes it only into
        // those, so it never writes beyond a frame.
        leftOut(lineNumber_, "signal " + sig.name + " (" + layout + ") does not fit into the " +
                                 std::to_string(m.length) + " bytes of message " + m.name + "; kept: it needs " +
                                 std::to_string(needed) +
                                 " bytes, reads 0 from shorter frames and is not encoded into them");
    }
    return sig;
}

const std::vector<size_t>& DbcReader::messagesWith(unsigned long long writtenId) const {
    static const std::vector<size_t> kNone;
    const auto found = byKey_.find(keyOf(writtenId));
    return found == byKey_.end() ? kNone : found->second;
}

int DbcReader::findSignal(size_t index, const std::string& name, bool& silent) const {
    const MessageInfo& info = infos_[index];
    const auto found = info.signalByName.find(name);
    if (found != info.signalByName.end() && !info.leftOut[found->second]) {
        silent = false;
        return static_cast<int>(found->second);
    }
    silent = found != info.signalByName.end() || info.leftOutNames.count(name) != 0;
    return -1;
}

void DbcReader::leaveOutSignal(size_t message, size_t signal) {
    MessageInfo& info = infos_[message];
    if (info.leftOut[signal]) return;
    info.leftOut[signal] = true;
    ++info.leftOutCount;
}

void DbcReader::addMessage(Message m, unsigned long long writtenId, unsigned long long writtenLength, std::string fault,
                           bool& skipSignals) {
    // `fault` comes with an identifier out of range; else the message may be
    // too long. A name or identifier taken before costs nothing: other
    // readers keep both messages (one frame seen from two nodes, or a
    // message renamed and kept for compatibility).
    const MessageKey key = fault.empty() ? MessageKey{m.id, m.extended} : keyOf(writtenId);
    if (fault.empty() && writtenLength > 64) {
        fault = "message " + m.name + ": length " + std::to_string(writtenLength) + " bytes is above 64 bytes";
    }
    if (!fault.empty()) {
        leftOut(lineNumber_, fault + "; left out with its signals");
        leftOutKeys_.insert(key);
        skipSignals = true;
        return;
    }
    std::vector<size_t>& sameKey = byKey_[key];
    if (!sameKey.empty()) {
        const size_t first = sameKey.front();
        leftOut(lineNumber_, "message " + m.name + " has the identifier of message " + messages_[first].name +
                                 " (line " + std::to_string(infos_[first].line) +
                                 "); both kept: a frame of that identifier is the current state of each");
    }
    sameKey.push_back(messages_.size());
    m.line = lineNumber_;
    messages_.push_back(std::move(m));
    infos_.emplace_back();
    infos_.back().line = lineNumber_;
}

// Gives every message whose name an earlier one has (two definitions of one
// name, or a long name taken twice) the first free name <name>_<k>, k from 2,
// so that each can be bound by name.
void DbcReader::renameDuplicates() {
    std::unordered_map<std::string, size_t> first;  // name -> its first message
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < messages_.size(); ++i) {
        first.try_emplace(messages_[i].name, i);
        taken.insert(messages_[i].name);
    }
    std::unordered_map<std::string, int> nextK;  // per name: the k to try next
    for (size_t i = 0; i < messages_.size(); ++i) {
        Message& m = messages_[i];
        const size_t original = first.at(m.name);
        if (original == i) continue;
        int& k = nextK.try_emplace(m.name, 2).first->second;
        std::string name = m.name + "_" + std::to_string(k++);
        while (!taken.insert(name).second) name = m.name + "_" + std::to_string(k++);
        const uint32_t written = m.extended ? (m.id | 0x80000000u) : m.id;
        leftOut(infos_[i].line, "message " + m.name + " (identifier " + std::to_string(written) +
                                    ") is already defined on line " + std::to_string(infos_[original].line) +
                                    "; both kept, this one named " + name);
        m.name = std::move(name);
    }
}

// Removes the signals left out, keeping what multiplexors select.
void DbcReader::compact() {
    for (size_t i = 0; i < messages_.size(); ++i) {
        const MessageInfo& info = infos_[i];
        if (info.leftOutCount == 0) continue;
        std::vector<Signal>& signals = messages_[i].signals;
        std::vector<int> position(signals.size(), -1);
        size_t kept = 0;
        for (size_t k = 0; k < signals.size(); ++k) {
            if (info.leftOut[k]) continue;
            position[k] = static_cast<int>(kept);
            if (kept != k) signals[kept] = std::move(signals[k]);
            ++kept;
        }
        signals.resize(kept);
        // resolveMultiplexing() left out every signal whose multiplexor is left out.
        for (Signal& sig : signals) {
            if (sig.selector >= 0) sig.selector = position[static_cast<size_t>(sig.selector)];
        }
    }
}

}  // namespace qvhost::dbc
