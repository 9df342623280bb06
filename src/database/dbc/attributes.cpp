// database/: the DBC database library: the DBC reader, the signal codec and the database model.
//
// The DBC reader's attributes (BA_DEF_, BA_DEF_DEF_, BA_): the frame format
// of messages (VFrameFormat) and the long names of messages and signals.

#include "database/dbc/reader.h"

namespace qvhost::dbc {

namespace {

// The frame formats of the attribute's usual definition, where a file uses
// the attribute without defining it.
const std::vector<std::string> kUsualFrameFormats = {
    "StandardCAN", "ExtendedCAN", "reserved", "reserved", "reserved", "reserved", "reserved",       "reserved",
    "reserved",    "reserved",    "reserved", "reserved", "reserved", "reserved", "StandardCAN_FD", "ExtendedCAN_FD",
};

constexpr size_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

}  // namespace

void DbcReader::readAttributeDefinition(Scanner& s, long line) {
    // BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN",...
    if (!s.peek('"') && s.identifier("an object type or the attribute name") != "BO_") return;
    if (s.quoted("the attribute name") != "VFrameFormat") return;
    const std::string type = s.identifier("the attribute type");
    if (type == "INT" || type == "HEX" || type == "STRING") {
        // Numbers count in the usual formats (14 and 15 are the FD ones); texts name them.
        frameFormats_.reset();
        return;
    }
    if (type != "ENUM") s.fail("the VFrameFormat attribute: expected ENUM, INT, HEX or STRING, found " + type);
    std::vector<std::string> names;
    do {
        names.push_back(s.quoted("a frame format name"));
    } while (s.accept(','));
    frameFormats_ = std::move(names);
    frameFormatsLine_ = line;
}

void DbcReader::readAttribute(const std::string& keyword, Scanner& s, long line) {
    // BA_DEF_DEF_ "VFrameFormat" <value>   BA_ "VFrameFormat" BO_ <message> <value>
    // BA_ "SystemMessageLongSymbol" BO_ <message> "<name>"
    // BA_ "SystemSignalLongSymbol" SG_ <message> <signal> "<name>"
    const std::string attribute = s.quoted("the attribute name");
    if (keyword == "BA_" && (attribute == "SystemMessageLongSymbol" || attribute == "SystemSignalLongSymbol")) {
        const bool ofSignal = attribute == "SystemSignalLongSymbol";
        if (s.peek('"') || s.identifier("an object type") != (ofSignal ? "SG_" : "BO_")) return;  // not a name
        LongName name{line, s.unsignedNumber("a message identifier"), {}, {}};
        if (ofSignal) name.signal = s.name("a signal name");
        name.name = s.quoted("the long name");
        if (!name.name.empty()) longNames_.push_back(std::move(name));
        return;
    }
    if (attribute != "VFrameFormat") return;
    std::vector<size_t> messages;  // of the identifier: each takes the format
    bool known = true;
    if (keyword == "BA_") {
        if (s.identifier("BO_") != "BO_") s.fail("the VFrameFormat attribute: expected BO_ and a message");
        const unsigned long long id = s.unsignedNumber("a message identifier");
        messages = messagesWith(id);
        known = !messages.empty();
        if (!known && independentKeys_.count(keyOf(id)) == 0) {
            sloppy("reference", line, "VFrameFormat of message " + std::to_string(id) + ", which the file does not define; read over");
        }
    }
    FrameFormatValue value;
    value.line = line;
    if (s.peek('"')) value.name = s.quoted("a frame format");
    else value.index = s.unsignedNumber("a frame format (its number or its name)");
    if (keyword == "BA_DEF_DEF_") frameFormatDefault_ = value;
    else if (known) {
        for (const size_t index : messages) frameFormatOf_[index] = value;
    }
}

bool DbcReader::isFd(const FrameFormatValue& value) const {
    const std::vector<std::string>& names = frameFormats_ ? *frameFormats_ : kUsualFrameFormats;
    std::string name = value.name;
    if (value.index) {
        if (*value.index >= names.size()) {
            throw InputError(file_, value.line,
                             "frame format " + std::to_string(*value.index) + " (expected 0 to " +
                                 std::to_string(names.size() - 1) + ", the formats of the VFrameFormat definition" +
                                 (frameFormats_ ? " on line " + std::to_string(frameFormatsLine_) : std::string()) +
                                 ")");
        }
        name = names[*value.index];
    }
    return name.find("_FD") != std::string::npos;
}

void DbcReader::applyFrameFormats() {
    const bool fdByDefault = frameFormatDefault_ && isFd(*frameFormatDefault_);
    for (size_t i = 0; i < messages_.size(); ++i) {
        Message& m = messages_[i];
        const auto own = frameFormatOf_.find(i);
        m.fd = own != frameFormatOf_.end() ? isFd(own->second) : fdByDefault;
        // Frames over 8 bytes exist only with the flexible data rate.
        if (m.length > 8) m.fd = true;
        if (!m.fd) continue;
        size_t padded = 64;
        for (size_t length : kFdLengths) {
            if (length >= m.length) {
                padded = length;
                break;
            }
        }
        if (padded != m.length) {
            sloppy("fd-length", infos_[i].line,
                   "message " + m.name + ": " + std::to_string(m.length) +
                       " bytes is no flexible-data-rate length; sent as " + std::to_string(padded) + " bytes");
            m.length = padded;
        }
    }
}

void DbcReader::applyLongNames() {
    // Per message with a signal's long name: the present names of its signals.
    std::unordered_map<size_t, std::unordered_map<std::string, size_t>> signalNames;
    for (const LongName& n : longNames_) {
        const std::vector<size_t>& candidates = messagesWith(n.messageId);
        // A message's long name goes to the message of that identifier whose
        // name it begins with (the first one if none); a signal's to each
        // message of that identifier with the signal.
        std::vector<std::pair<size_t, int>> targets;
        bool silent = false;
        if (n.signal.empty()) {
            for (const size_t index : candidates) {
                if (n.name.compare(0, messages_[index].name.size(), messages_[index].name) == 0) {
                    targets.emplace_back(index, -1);
                    break;
                }
            }
            if (targets.empty() && !candidates.empty()) targets.emplace_back(candidates.front(), -1);
        } else {
            for (const size_t index : candidates) {
                bool leftOutHere = false;
                const int k = findSignal(index, n.signal, leftOutHere);
                silent |= leftOutHere;
                if (k >= 0) targets.emplace_back(index, k);
            }
        }
        if (targets.empty()) {
            if (!silent && !leftOutMessage(n.messageId)) {
                sloppy("reference", n.line,
                       "the long name of " + (n.signal.empty() ? "message " : "signal " + n.signal + " of message ") +
                           std::to_string(n.messageId) + ", which the file does not define; read over");
            }
            continue;
        }
        for (const auto& [index, k] : targets) {
            Message* m = &messages_[index];
            if (k < 0) {
                // Two messages that end up with one name are told apart by renameDuplicates().
                m->name = n.name;
                continue;
            }
            Signal& sig = m->signals[static_cast<size_t>(k)];
            const auto [entry, fresh] = signalNames.try_emplace(index);
            std::unordered_map<std::string, size_t>& names = entry->second;
            if (fresh) {
                for (size_t j = 0; j < m->signals.size(); ++j) {
                    if (!infos_[index].leftOut[j]) names.emplace(m->signals[j].name, j);
                }
            }
            const auto other = names.find(n.name);
            if (other != names.end() && other->second != static_cast<size_t>(k)) {
                throw InputError(file_, n.line, "the long name " + n.name + " of signal " + sig.name +
                                                    " is the name of another signal of message " + m->name);
            }
            if (const auto own = names.find(sig.name); own != names.end() && own->second == static_cast<size_t>(k)) {
                names.erase(own);
            }
            names[n.name] = static_cast<size_t>(k);
            sig.name = n.name;
        }
    }
}

}  // namespace qvhost::dbc
