// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// The host functions of messages: binding objects by name, a message's
// state and signals, and sending frames.

#include "host_table/emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qorvend/messages.h"

namespace qvhost {

namespace {

// Upper-case digits without prefix or leading zeros, so 0x01A gives "1A". A 32-bit value needs at
// most eight digits, well within the buffer.
std::string hexId(uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(id));
    return buffer;
}

// "kind \"name\"" of every object of the built-in database: the library's
// own catalogue, which a plug-in binds at Init whatever database it uses.
std::set<std::string> catalogueObjects() {
    const Database builtIn = makeDefaultDatabase();
    std::set<std::string> names;
    // These strings must be spelled exactly as findObjectIndex spells its missing objects, because
    // reportMissingObjects compares the two as text.
    for (const Network& n : builtIn.networks) names.insert("network \"" + n.name + "\"");
    for (size_t i : builtIn.databaseMessages) names.insert("database message \"" + builtIn.messages[i].name + "\"");
    for (size_t i : builtIn.transmitMessages) names.insert("transmit message \"" + builtIn.messages[i].name + "\"");
    return names;
}

// "N objects ...: A, B, C and 2 more (-v lists all)"
std::string countAndFirstNames(const std::vector<std::string>& names, const std::string& what) {
    constexpr size_t kNamed = 3;
    std::string line = std::to_string(names.size()) + (names.size() == 1 ? " object " : " objects ") + what + ": ";
    for (size_t i = 0; i < names.size() && i < kNamed; ++i) line += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamed) line += " and " + std::to_string(names.size() - kNamed) + " more (-v lists all)";
    return line;
}

}  // namespace

// Ends the collecting phase that findObjectIndex starts. A second call does nothing, and a name
// first missed after this one is warned about at once.
void Emulator::reportMissingObjects(bool everyName) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        if (missingReported_) return;
        missingReported_ = true;
        // Takes the list out under the lock, so that the sorting and printing below run without
        // it.
        names.swap(missing_);
    }
    if (names.empty()) return;
    const std::string head = "the database (" + database_.source + ") ";
    if (everyName) {
        for (const std::string& name : names) warn(head + "has no " + name + "; the plug-in keeps its default index");
        return;
    }
    // The library's own catalogue apart from the names of the plug-in's own
    // code: a DBC file lacks the former as a rule, the latter by a mistake.
    std::vector<std::string> catalogue;
    std::vector<std::string> others;
    const std::set<std::string> builtIn = catalogueObjects();
    // The lookup only reads the name; it is moved into the chosen list afterwards, which leaves
    // `names` with emptied strings.
    for (std::string& name : names) (builtIn.count(name) != 0 ? catalogue : others).push_back(std::move(name));
    if (!others.empty()) {
        warn(head + "lacks " + countAndFirstNames(others, "the plug-in asked for") +
                        "; the plug-in keeps their default indexes");
    }
    if (!catalogue.empty()) {
        warn(head + "lacks " + countAndFirstNames(catalogue, "of the library's own catalogue") +
                        "; they keep their default indexes, which matters only to a plug-in that uses them");
    }
}

// Shared entry of the functions that address a message by kind and index; null means the caller
// answers 0. The warning's key has no function name in it, so one bad pair, say 1/40, is reported
// once whichever function meets it first. It takes mutex_ through warnOnce, so it must be called
// without the lock.
Message* Emulator::messageOrWarn(int32_t kind, uint32_t index, const char* function) {
    Message* m = database_.messageFor(kind, index);
    if (m == nullptr) {
        warnOnce(std::string("message ") + std::to_string(kind) + "/" + std::to_string(index),
                 std::string(function) + ": the database has no message of kind " + std::to_string(kind) +
                     " with index " + std::to_string(index) + "; answered 0");
    }
    return m;
}

// Only warns; the caller goes on with the count it was given. Callers pass positive counts, which
// keeps the cast to size_t meaningful. Like messageOrWarn it must run before mutex_ is taken,
// since that mutex is not recursive.
void Emulator::checkSignalCount(const Message& m, int32_t count, const char* function) {
    if (static_cast<size_t>(count) == m.signals.size()) return;
    warnOnce("signal count " + m.name,
             std::string(function) + ": message \"" + m.name + "\" has " + std::to_string(m.signals.size()) +
                 " signals in the database; the plug-in asked for " + std::to_string(count) + " values");
}

// Last step of both transmit functions: normalises the frame, counts it, then hands it to the bus
// or the output. It locks mutex_ for itself, so callers must have released it.
void Emulator::sendFrame(const std::string& name, uint32_t id, bool extended, bool fd, int network,
                         std::vector<uint8_t> bytes) {
    BusFrame frame;
    frame.network = network;
    frame.timestampUs = wallClockUs();
    // An identifier above 0x7FF does not fit the 11-bit form, so it goes out as extended even
    // without the flag. transmitMessage uses the same rule for its lookup; the two must stay
    // alike.
    frame.extended = extended || id > 0x7FF;
    frame.id = id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    // More than 8 bytes makes the frame a flexible-data-rate one even if the message is not marked
    // so.
    frame.fd = fd || bytes.size() > 8;
    frame.sender = nodeIndex_;
    if (frame.fd && bytes.size() > 8) {
        size_t padded = 64;
        // Takes the first listed length that holds the data, which is the smallest one as long as
        // the list ascends. If 12 and 16 follow 8 in it, 10 bytes are sent as 12, the last two
        // zero.
        for (size_t length : kFdLengths) {
            if (bytes.size() <= length) {
                padded = length;
                break;
            }
        }
        if (padded != bytes.size()) {
            // The key is the length alone, so each odd length is reported once for the node, with
            // the first message that used it.
            warnOnce("fd length " + std::to_string(bytes.size()),
                     (name.empty() ? "ID " + hexId(frame.id) : name) + ": " + std::to_string(bytes.size()) +
                         " bytes is no flexible-data-rate length; sent with zeros up to " + std::to_string(padded));
            bytes.resize(padded, 0);
        }
    }
    frame.data.assign(bytes.begin(), bytes.end());
    {
        std::lock_guard lock(mutex_);
        // Keyed as the frame went out (its network, identifier and kind).
        const uint64_t key = frameKey(network, frame.id, frame.extended);
        // Counted by number rather than by label, so sending builds no label string;
        // sentPerMessage makes the labels later.
        sentPerKey_.add(key);
        // Named frames are the database's messages: a bounded few.
        if (!name.empty() && sentNames_.count(key) == 0) sentNames_.emplace(key, name);
    }
    ++sent_;
    if (bus_ != nullptr) {
        // On a bus of nodes the bus records and delivers it (to this node
        // too with --echo), in the order the frames were posted.
        bus_->post(frame);
        return;
    }
    output_.frame(frame);
}

// Copies the counters and names under the lock and builds the labels from the copies, so that
// sending is held up only for the copying.
std::map<std::string, long> Emulator::sentPerMessage(long* otherFrames) const {
    std::vector<std::pair<uint64_t, long>> kept;
    std::unordered_map<uint64_t, std::string> names;
    {
        std::lock_guard lock(mutex_);
        kept = sentPerKey_.counts();
        names = sentNames_;
        if (otherFrames != nullptr) *otherFrames = sentPerKey_.otherFrames();
    }
    std::map<std::string, long> counts;
    for (const auto& [key, count] : kept) {
        // Undoes frameKey: the upper half is the network, and the mask drops the extended flag
        // from the lower half. Network 1 with extended identifier 0x1234 gives the key 0x180001234
        // and comes back as 1 and 1234.
        const auto network = static_cast<int32_t>(key >> 32);
        const auto id = static_cast<uint32_t>(key & 0x1FFFFFFFu);
        const auto named = names.find(key);
        const std::string name = named != names.end() ? named->second : "ID " + hexId(id);
        // Adds rather than assigns because the label does not show the extended flag: a standard
        // and an extended frame with the same name, identifier and network share one line.
        counts[name + " (" + hexId(id) + " on " + networkIdentifier(network) + ")"] += count;
    }
    return counts;
}

// Sends the plug-in's own bytes and answers 1, or 0 when nothing was sent. Outside a measurement
// it refuses silently; a bad length or missing data is refused with a warning per length.
int32_t Emulator::transmitMessage(int32_t network, uint32_t id, int32_t length, int32_t flags,
                                  const unsigned char* data) {
    if (!measuring_) return 0;
    if (length < 0 || static_cast<size_t>(length) > kMaxFrameBytes || (length > 0 && data == nullptr)) {
        warnOnce("transmit length " + std::to_string(length),
                 "transmitMessage: a frame of " + std::to_string(length) + " bytes cannot be sent (0 to 64); refused");
        return 0;
    }
    const bool extended = (flags & MSG_FLAG_EXTENDED_ID) != 0;
    // The messages are fixed at construction: their names stay where they are.
    const Message* m;
    {
        std::lock_guard lock(mutex_);
        // Looks at the identifier only, not at the network, so a frame sent on another network
        // still gets the message's name and rate. Storing the bytes below also requires the
        // network to match.
        m = database_.messageById(id & 0x1FFFFFFFu);
    }
    static const std::string kNoName;
    const std::string& name = m != nullptr ? m->name : kNoName;
    const bool fd = m != nullptr && m->fd;
    // A frame of a database message on its network (matched as sendFrame
    // writes it) is that message's current state.
    const size_t position = messageAt(frameKey(network, id, extended || id > 0x7FF));
    // Stored before sending, so the message already holds these bytes when the frame reaches the
    // bus or the log.
    if (position != kNoMessage) storeFrame(position, data, static_cast<size_t>(length));
    sendFrame(name, id, extended, fd, network, std::vector<uint8_t>(data, data + length));
    return 1;
}

// Answers 1 and writes the index of the first object with that name, or answers 0 and leaves
// `*index` as it was, so the plug-in keeps its default.
int32_t Emulator::findObjectIndex(int32_t objectType, const qvchar* name, int32_t* index) {
    const std::string wanted = toUtf8(name);
    const std::vector<size_t>* list = nullptr;
    const char* what = nullptr;
    if (objectType == OBJECT_TYPE_NETWORK) {
        for (size_t n = 0; n < database_.networks.size(); ++n) {
            if (database_.networks[n].name == wanted) {
                if (index != nullptr) *index = static_cast<int32_t>(n);
                return 1;
            }
        }
        what = "network";
    } else if (objectType == OBJECT_TYPE_DATABASE_MESSAGE) {
        list = &database_.databaseMessages;
        what = "database message";
    } else if (objectType == OBJECT_TYPE_TRANSMIT_MESSAGE) {
        list = &database_.transmitMessages;
        what = "transmit message";
    }
    if (list != nullptr) {
        for (size_t i = 0; i < list->size(); ++i) {
            if (database_.messages[(*list)[i]].name == wanted) {
                // The index counts within the list of that message type, not within
                // database_.messages. If the list is {4, 9} and message 9 has the name, the answer
                // is 1.
                if (index != nullptr) *index = static_cast<int32_t>(i);
                return 1;
            }
        }
    }
    if (what == nullptr) {
        warnOnce("object type " + std::to_string(objectType),
                 "findObjectIndex: unknown object type " + std::to_string(objectType) + " (for \"" + wanted + "\")");
    } else {
        const std::string object = std::string(what) + " \"" + wanted + "\"";
        {
            std::lock_guard lock(mutex_);
            // A name already missed is answered 0 without a further entry or warning. The set is
            // the one warnOnce uses, so the texts here share its keys.
            if (!warned_.insert(object).second) return 0;
            // Collected for one warning while the plug-in binds its objects.
            if (!missingReported_) {
                // Until reportMissingObjects has run the name is only noted; after it, control
                // falls through to the immediate warning below.
                missing_.push_back(object);
                return 0;
            }
        }
        warn("the database (" + database_.source + ") has no " + object +
                        "; the plug-in keeps its default index");
    }
    return 0;
}

int32_t Emulator::messageInit(int32_t kind, uint32_t index, unsigned char* hostInfo, int32_t* network,
                              int32_t* numDataBytes, int32_t capacity, unsigned char* hostExtra, uint32_t* id,
                              int32_t* flags, unsigned char* data, double* values, int32_t count,
                              int32_t* actualSignalMaxCount, int64_t* hostValue64, int32_t* hostValue32) {
    Message* m = messageOrWarn(kind, index, "messageInit");
    if (m == nullptr) return 0;
    // Done before the lock because it may warn and so take mutex_ itself. A wrong count is not
    // refused.
    if (values != nullptr && count > 0) checkSignalCount(*m, count, "messageInit");
    // Held for the whole answer, so a frame stored by another thread cannot change the bytes
    // halfway through.
    std::lock_guard lock(mutex_);
    answerMessageInit(*m, hostInfo, network, numDataBytes, capacity, hostExtra, id, flags, data, values, count,
                      actualSignalMaxCount, hostValue64, hostValue32);
    return 1;
}

int32_t Emulator::messageRawInit(int32_t kind, uint32_t index, int64_t* rawValues, int32_t count,
                                 int32_t* actualSignalMaxCount) {
    Message* m = messageOrWarn(kind, index, "messageRawInit");
    if (m == nullptr) return 0;
    // Checked ahead of the lock for the same reason as in messageInit; both share one warning per
    // message.
    if (rawValues != nullptr && count > 0) checkSignalCount(*m, count, "messageRawInit");
    std::lock_guard lock(mutex_);
    answerMessageRawInit(*m, rawValues, count, actualSignalMaxCount);
    return 1;
}

// Builds a frame from a database message and the given signal values, makes it the message's
// current state and sends it. Identifier, name and flags come from the database, not from the
// plug-in.
int32_t Emulator::transmitFromSignals(const char* function, int32_t kind, uint32_t index, const unsigned char* data,
                                      int32_t length, int32_t network, const double* values,
                                      const int64_t* rawValues, int32_t count) {
    Message* m = messageOrWarn(kind, index, function);
    // The message is looked up first, so an unknown one is warned about even while no measurement
    // runs.
    if (m == nullptr || !measuring_) return 0;
    if (length < 0 || static_cast<size_t>(length) > kMaxFrameBytes || (length > 0 && data == nullptr)) {
        warnOnce("transmit length " + std::to_string(length),
                 std::string(function) + ": a frame of " + std::to_string(length) +
                     " bytes cannot be sent (0 to 64); refused");
        return 0;
    }
    std::vector<uint8_t> bytes;
    std::string name;
    uint32_t id = 0;
    bool extended = false;
    bool fd = false;
    int net = network;
    {
        std::lock_guard lock(mutex_);
        // For this kind the caller's bytes, values and network are ignored.
        if (kind == MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES) {
            // The message as the database defines it, on its own network.
            bytes = m->initialData;
            net = m->network;
        } else {
            // The given bytes are the base and the signals are written over them, so bits that
            // belong to no encoded signal keep what the plug-in passed.
            bytes.assign(data, data + length);
            if (values != nullptr && count > 0) encodePhysical(*m, values, static_cast<size_t>(count), bytes);
            if (rawValues != nullptr && count > 0) encodeRaw(*m, rawValues, static_cast<size_t>(count), bytes);
        }
        // A network the database does not have falls back to the message's own: with two networks,
        // 2 or -1 ends up on m->network.
        if (net < 0 || static_cast<size_t>(net) >= database_.networks.size()) net = m->network;
        setCurrentBytes(*m, bytes.data(), std::min(bytes.size(), kMaxFrameBytes));
        // The frame is the current state of the other messages of its identifier on that network too.
        for (size_t p = messageAt(frameKey(net, m->id, m->extended)); p != kNoMessage; p = sameKeyNext_[p]) {
            if (&database_.messages[p] != m) {
                setCurrentBytes(database_.messages[p], bytes.data(), std::min(bytes.size(), kMaxFrameBytes));
            }
        }
        name = m->name;
        id = m->id;
        extended = m->extended;
        fd = m->fd;
    }
    // Called after the block has released mutex_, which sendFrame takes again; that is why name,
    // identifier and flags were copied out.
    sendFrame(name, id, extended, fd, net, std::move(bytes));
    return 1;
}

int32_t Emulator::getMessageName(uint32_t id, qvchar* name, int32_t capacity) {
    if (name == nullptr || capacity <= 0) return 0;
    std::string found;
    {
        std::lock_guard lock(mutex_);
        // Only the 29 identifier bits count, so flag bits above them do not prevent a match.
        const Message* m = database_.messageById(id & 0x1FFFFFFFu);
        if (m == nullptr) return 0;
        found = m->name;
    }
    copyToHost(toHost(found), name, capacity);
    return 1;
}

// Replaces the message's current bytes without sending anything; it also works outside a
// measurement. Bytes past the 64th are dropped, which keeps within the room reserved by
// indexMessages.
int32_t Emulator::updateSignalsFromBytes(int32_t kind, uint32_t index, const unsigned char* data, int32_t length) {
    Message* m = messageOrWarn(kind, index, "updateSignalsFromBytes");
    if (m == nullptr || length < 0 || (length > 0 && data == nullptr)) return 0;
    std::lock_guard lock(mutex_);
    setCurrentBytes(*m, data, std::min(static_cast<size_t>(length), kMaxFrameBytes));
    return 1;
}

// Encodes values into the caller's buffer and sends nothing. With neither array, or a count of 0
// or less, the buffer gets its own bytes back.
int32_t Emulator::updateBytesFromSignals(const char* function, int32_t kind, uint32_t index, const double* values,
                                         const int64_t* rawValues, int32_t count, unsigned char* data,
                                         int32_t length) {
    Message* m = messageOrWarn(kind, index, function);
    // The bound limits the temporary copy. It is wider than a frame, so a buffer of 100 bytes is
    // accepted here although transmitMessage would refuse it.
    if (m == nullptr || length < 0 || length > 4096 || (length > 0 && data == nullptr)) return 0;
    std::vector<uint8_t> bytes(data, data + length);
    {
        std::lock_guard lock(mutex_);
        if (values != nullptr && count > 0) encodePhysical(*m, values, static_cast<size_t>(count), bytes);
        if (rawValues != nullptr && count > 0) encodeRaw(*m, rawValues, static_cast<size_t>(count), bytes);
    }
    // Exactly `length` bytes go back, so the plug-in's buffer is never written past the size it
    // stated.
    std::copy_n(bytes.begin(), static_cast<size_t>(length), data);
    return 1;
}

}  // namespace qvhost
