// report/: the --report page: the measurement's signals, frames and output as one HTML file.

#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string_view>

#include "replay/packed_frames.h"
#include "report/page.h"
#include "report/signal_reader.h"

namespace qvhost::report {

namespace {

// Gathers what a measurement sees, in bounded memory, and writes it as one HTML page with the data
// embedded as JSON. Frames come in two ways: frame() records at once under mutex_, while
// received() fills batches that a recording thread works off; both end in record(), which updates
// the per-network counts, the counter of the identifier, its signal columns and the trace. When a
// limit is reached, detail is given up instead of memory: columns and trace slices merge in pairs,
// and rare identifiers are folded into one sum. finish() and dataJson() first drain() the batches,
// then take mutex_ and turn the state into JSON. Until then only raw bytes and reduced points are
// kept.
constexpr uint64_t kEmptyKey = ~uint64_t{0};

// Network in the upper 32 bits, bit 30 for sent, bit 29 for extended, the identifier below:
// network 1, standard 0x123, sent, gives 0x0000000140000123. Bit 31 stays 0 whatever the
// arguments, so no key can equal kEmptyKey, which marks a free slot.
uint64_t keyOf(int32_t network, uint32_t id, bool extended, bool transmitted) {
    return (uint64_t{static_cast<uint32_t>(network)} << 32) | (transmitted ? 0x40000000u : 0u) |
           (extended ? 0x20000000u : 0u) | (id & 0x1FFFFFFFu);
}

// The mask replaces a division and is right only when size is a power of two; the table starts at
// 64 slots and only doubles. The product is shifted so that bits mixed from the whole lower half
// of the key choose the slot.
size_t slotOf(uint64_t key, size_t size) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Unsigned, so that the bytes of a UTF-8 sequence (0x80 and up) do not look negative and
        // pass the test for control characters below; they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // '<' escaped: the data sits inside a script element.
        case '<': out += "\\u003c"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest text that reads back as the same double.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

void appendInt(std::string& out, int64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

// The width tells the two kinds of identifier apart on the page: 0x123 is "123" as a standard
// identifier and "00000123" as an extended one.
std::string hexId(uint32_t id, bool extended) {
    char buf[16];
    std::snprintf(buf, sizeof buf, extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    return buf;
}

}  // namespace

bool available() {
    return page::kAvailable;
}

// One per network, identifier, kind of identifier and direction, the four parts of keyOf().
// Counters are copied and moved when the list grows or is thinned out, so slots_ refers to them by
// index; the Series they point to stay where they are.
struct Report::Counter {
    int32_t network = 0;
    uint32_t id = 0;
    bool extended = false;
    bool transmitted = false;
    long frames = 0;
    long long bytes = 0;
    const Message* message = nullptr;  // the database message of this identifier, if any (the first)
    Series* series = nullptr;          // its signals over time, then those of the others of the identifier
    std::string names;                 // the database messages' names
};

// The signals of one database message in one direction: the means to decode a frame and the
// reduced points. Messages that share an identifier are chained through next, and each decodes the
// same frame in its own way.
struct Report::Series {
    const Message* message;
    bool transmitted;
    Series* next = nullptr;  // of the next message of the same identifier
    size_t group = 0;  // its place on the page
    // An entry of 0 means that no frame carries the signal; carried() tests for it before it
    // compares lengths.
    std::vector<size_t> needed;  // bytes each signal needs
    std::vector<SignalReader> readers;
    // No multiplexing: a signal is carried when it fits in the frame.
    bool plain = true;
    ColumnSeries columns;
    // raws, values and present are scratch space for the frame decoded last, shared by record()
    // and the trace output. A value whose present entry is 0 is left over from an earlier frame
    // and must not be used.
    std::vector<uint64_t> raws;
    std::vector<double> values;
    std::vector<uint8_t> present;
    size_t presentFor = ~size_t{0};  // the frame length `present` holds for (plain only)
    Series(const Message* m, bool tx, size_t columnCount)
        : message(m), transmitted(tx), columns(m->signals.size(), columnCount), raws(m->signals.size()),
          values(m->signals.size()), present(m->signals.size()) {
        for (const Signal& s : m->signals) {
            needed.push_back(bytesNeeded(s));
            readers.emplace_back(s);
            plain = plain && s.selector < 0;
        }
    }
    // Whether the frame carries signal i: it fits in the frame's bytes and,
    // when multiplexed, its multiplexors (each carried in turn) select it.
    bool carried(size_t i, size_t length) const {
        // Follows the chain of multiplexors upwards. With a signal selected by signal 0 for 2 to 3
        // and a raw multiplexor value of 2, i moves on to 0, which has no selector, and the answer
        // is true. The bound on depth ends the walk with false if selectors form a circle.
        for (size_t depth = 0; depth <= values.size(); ++depth) {
            if (needed[i] == 0 || needed[i] > length) return false;
            const Signal& s = message->signals[i];
            if (s.selector < 0) return true;
            const auto mux = static_cast<size_t>(s.selector);
            if (needed[mux] == 0 || needed[mux] > length) return false;
            const int64_t value = rawToInteger(message->signals[mux], raws[mux]);
            bool in = false;
            // Both ends of a range belong to it, and one matching range is enough; a multiplexed
            // signal without ranges is never carried.
            for (const MultiplexRange& r : s.selectedBy) in |= value >= r.low && value <= r.high;
            if (!in) return false;
            i = mux;
        }
        return false;
    }
    // Decodes the frame into values/present; false when no signal is carried.
    bool decode(const uint8_t* data, size_t length) {
        // Zeros behind the frame's bytes let the signal readers run past a short frame without
        // touching foreign memory; whether a signal really fits is decided by carried().
        uint8_t padded[kPaddedBytes] = {};
        std::copy_n(data, std::min(length, size_t{64}), padded);
        return decodePadded(padded, length);
    }
    // The same, for bytes followed by at least 8 zeros within kPaddedBytes.
    bool decodePadded(const uint8_t* padded, size_t length) {
        const size_t n = values.size();
        // All raw values come first, since carried() looks up the multiplexors in raws, and a
        // multiplexor may stand anywhere in the list.
        for (size_t i = 0; i < n; ++i) raws[i] = readers[i].raw(padded);
        bool any = false;
        // Without multiplexing the mask depends on the length alone, so a run of frames of equal
        // length works it out once. Taking any as true is right because a mask without a single
        // signal is never remembered, see below.
        if (plain && presentFor == length) {
            any = true;
        } else {
            for (size_t i = 0; i < n; ++i) {
                present[i] = carried(i, length);
                any |= present[i];
            }
            presentFor = plain ? length : ~size_t{0};
            // A length at which nothing fits is worked out again each time; remembered, it would
            // make the shortcut above report a decoded frame.
            if (!any) presentFor = ~size_t{0};
        }
        for (size_t i = 0; i < n; ++i) {
            if (present[i]) values[i] = readers[i].physical(raws[i]);
        }
        return any;
    }
};

// A frame kept for the trace, with its raw bytes. They are decoded only when the page is written,
// so frames that later slice merges throw away cost no second decoding.
struct Report::TraceFrame {
    int64_t us = 0;
    int32_t network = 0;
    uint32_t id = 0;
    bool extended = false;
    bool transmitted = false;
    bool remote = false;
    bool fd = false;
    bool error = false;
    int source = 0;  // BusFrame::sender
    uint8_t length = 0;
    uint8_t data[64] = {};
    Series* series = nullptr;  // of its identifier's first message with signals: the trace decodes the frame so
};

// The messages are looked up through pointers into database_, so its message list must stay as it
// is for the life of the report. The slot count has to be a power of two for slotOf().
Report::Report(Database database, RunInfo info, std::FILE* file, Limits limits)
    : database_(std::move(database)), info_(std::move(info)), file_(file), limits_(limits), slots_(64, Slot{kEmptyKey, 0}),
      trace_(limits_.traceSlices) {
    warnings_ = database_.warnings;
    newColumns_ = limits_.columns;
    // Filed under the key for received frames whatever the direction; counterFor() asks with the
    // same flag. Messages of one identifier gather in database order.
    for (const Message& m : database_.messages) messages_[keyOf(m.network, m.id, m.extended, false)].push_back(&m);
}

// The recording thread uses the members, so it has to be joined before they go; destroying a
// std::thread that is still joinable would end the program.
Report::~Report() {
    drain();
}

// A start time of 0 stands for "not begun": text() puts everything printed until then at time 0.
void Report::begin(int64_t wallUs) {
    std::lock_guard lock(mutex_);
    startWallUs_ = wallUs;
}

// Finds the counter by linear probing or makes it on first sight. The reference holds until the
// next call, which may grow counters_ or thin it out. Call with mutex_ held.
Report::Counter& Report::counterFor(int32_t network, uint32_t id, bool extended, bool transmitted) {
    const uint64_t key = keyOf(network, id, extended, transmitted);
    size_t i = slotOf(key, slots_.size());
    for (;; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].key == key) return counters_[slots_[i].counter];
        if (slots_[i].key == kEmptyKey) break;
    }
    // A new identifier: its database message, if any, and its series.
    const auto known = messages_.find(keyOf(network, id, extended, false));
    // Only identifiers unknown to the database count towards the limit, so a bus full of foreign
    // identifiers cannot push out the database's messages.
    if (known == messages_.end() && plainCounters_ >= limits_.identifiers) {
        dropLessBusyCounters();
        // Thinning out has rebuilt the table, so the free slot found above no longer holds.
        i = slotOf(key, slots_.size());
        while (slots_[i].key != kEmptyKey) i = (i + 1) & (slots_.size() - 1);
    }
    Counter c;
    c.network = network;
    c.id = id;
    c.extended = extended;
    c.transmitted = transmitted;
    if (known != messages_.end()) c.message = known->second.front();
    else ++plainCounters_;
    if (known != messages_.end()) {
        // A series per message of the identifier with signals, chained.
        Series** link = &c.series;
        for (const Message* m : known->second) {
            if (!c.names.empty()) c.names += ", ";
            c.names += m->name;
            if (m->signals.empty()) continue;
            // Each Series has its own allocation, so its address survives the growth of series_;
            // counters, chains and trace frames all point to it. It starts with newColumns_
            // columns, as many as earlier halvings left to the others.
            series_.push_back(std::make_unique<Series>(m, transmitted, newColumns_));
            *link = series_.back().get();
            link = &series_.back()->next;
        }
    }
    // The copy must follow the loop: until the first series is linked, link points into the local
    // c.
    counters_.push_back(c);
    slots_[i] = Slot{key, static_cast<uint32_t>(counters_.size() - 1)};
    // At most half of the slots are in use, so a probe always meets a free one and ends. With 64
    // slots the 33rd counter doubles the table to 128.
    if (counters_.size() * 2 > slots_.size()) {
        slots_.assign(slots_.size() * 2, Slot{kEmptyKey, 0});
        rebuildSlots();
    }
    return counters_.back();
}

// Slots hold positions in counters_, so this must run after every change of order, removal or
// table size. The keys differ from one another, so looking for a free slot is enough.
void Report::rebuildSlots() {
    std::fill(slots_.begin(), slots_.end(), Slot{kEmptyKey, 0});
    for (size_t k = 0; k < counters_.size(); ++k) {
        const Counter& c = counters_[k];
        size_t j = slotOf(keyOf(c.network, c.id, c.extended, c.transmitted), slots_.size());
        while (slots_[j].key != kEmptyKey) j = (j + 1) & (slots_.size() - 1);
        slots_[j] = Slot{keyOf(c.network, c.id, c.extended, c.transmitted), static_cast<uint32_t>(k)};
    }
}

// Makes room by folding rare identifiers into otherFrames_. With 9, 7, 7, 2 and 1 frames in that
// order, keep is 2 and the threshold 7: the 9 and the first 7 stay, and 7 + 2 + 1 = 10 frames go
// to the sum. An identifier dropped here that turns up again starts a new counter at 0.
void Report::dropLessBusyCounters() {
    // The database's messages stay (a bounded few, with their series); of
    // the other identifiers the busier half.
    std::vector<long> frames;
    for (const Counter& c : counters_) {
        if (c.message == nullptr) frames.push_back(c.frames);
    }
    const size_t keep = frames.size() / 2;
    std::nth_element(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(keep), frames.end(),
                     std::greater<long>());
    const long threshold = frames.empty() ? 0 : frames[keep];
    size_t kept = 0;
    std::vector<Counter> remaining;
    remaining.reserve(counters_.size());
    for (Counter& c : counters_) {
        // Above the median, and of the median's own as many as fit.
        if (c.message != nullptr || c.frames > threshold || (c.frames == threshold && kept < keep)) {
            if (c.message == nullptr) ++kept;
            remaining.push_back(c);
        } else {
            otherFrames_ += c.frames;
        }
    }
    counters_ = std::move(remaining);
    // The number really kept, which can differ from keep when counters at the threshold come
    // before busier ones.
    plainCounters_ = kept;
    rebuildSlots();
}

// Gives the slice for a time of 0 or more, widening all slices until the time fits. The pointer is
// remembered for the following frames, most of which fall into the same slice, and holds until the
// next widening.
std::vector<Report::TraceFrame>* Report::traceSlice(int64_t us) {
    if (us >= sliceStartUs_ && us < sliceStartUs_ + sliceUs_) return slice_;
    while (us / sliceUs_ >= static_cast<int64_t>(trace_.size())) {
        // Twice as wide: each slice keeps the first frames of the two it merges.
        for (size_t i = 0; i < trace_.size() / 2; ++i) {
            // Merging in place works because slice i is written only after slices 2i and 2i + 1
            // were read: of four slices, 0 and 1 go to 0, then 2 and 3 to 1.
            std::vector<TraceFrame> merged = std::move(trace_[2 * i]);
            for (TraceFrame& t : trace_[2 * i + 1]) {
                if (merged.size() >= limits_.framesPerSlice) break;
                merged.push_back(t);
            }
            trace_[i] = std::move(merged);
        }
        // The upper half still holds frames that were copied down; left there, they would show up
        // a second time under later times.
        for (size_t i = trace_.size() / 2; i < trace_.size(); ++i) trace_[i].clear();
        sliceUs_ *= 2;
    }
    const int64_t index = us / sliceUs_;
    sliceStartUs_ = index * sliceUs_;
    slice_ = &trace_[static_cast<size_t>(index)];
    return slice_;
}

// Halves the columns of all larger series until the stored columns, counted once per signal, are
// within the limit. The sum is taken afresh in each round, as the number of columns that meet
// depends on where the points lie.
void Report::fitStoredColumns() {
    while (storedColumns_ > limits_.storedColumns) {
        bool halved = false;
        storedColumns_ = 0;
        for (const auto& s : series_) {
            // As the page's point budget does: all alike, down to 64 columns.
            if (s->columns.columns() > 64) {
                s->columns.halve();
                halved = true;
            }
            storedColumns_ += s->columns.stored() * s->columns.series();
        }
        // With every series at 64 columns or fewer the limit gives way, so that curves keep a
        // usable shape.
        if (!halved) return;
        // Series made later start at the reduced width too and do not use up at once what was just
        // saved.
        newColumns_ = std::max<size_t>(64, newColumns_ / 2);
    }
}

// The one place where a frame enters the statistics; the caller holds mutex_. With padded set,
// data must have 8 zeros behind its length bytes, and decode()'s copy is spared.
void Report::record(const Kind& k, const uint8_t* data, size_t length, int64_t us, bool padded) {
    length = std::min<size_t>(length, 64);
    if (us > lastUs_) lastUs_ = us;
    // A network outside this range is only left out of the counts per network; its frames still
    // get a counter and a place in the trace.
    if (k.network >= 0 && k.network < kMaxCountedNetworks) {
        // Networks are the database's: a few hundred at most (a plug-in may name any).
        const auto n = static_cast<size_t>(k.network);
        if (n >= perNetwork_.size()) perNetwork_.resize(n + 1);
        NetworkCount& count = perNetwork_[n];
        if (k.error) ++count.errors;
        else if (k.transmitted) ++count.sent;
        else ++count.received;
    }
    Counter* counter = nullptr;
    // An error frame has no identifier to count under, so it gets neither counter nor series and
    // appears only in the network's errors and the trace.
    if (!k.error) {
        counter = &counterFor(k.network, k.id, k.extended, k.transmitted);
        ++counter->frames;
        counter->bytes += static_cast<long long>(length);
    }
    Series* const series = counter != nullptr ? counter->series : nullptr;
    const bool remote = k.remote;
    // A remote frame asks for data and carries none, so it is counted but not decoded.
    for (Series* s = remote ? nullptr : series; s != nullptr; s = s->next) {
        if (!(padded ? s->decodePadded(data, length) : s->decode(data, length))) continue;
        // The difference is booked, not an increment: add() may store a new column, but may also
        // merge columns when the time lies beyond the last one.
        const size_t before = s->columns.stored();
        s->columns.add(us, s->values.data(), s->present);
        storedColumns_ += (s->columns.stored() - before) * s->columns.series();
        if (storedColumns_ > limits_.storedColumns) fitStoredColumns();
    }
    // The trace keeps the first frames of each time slice.
    std::vector<TraceFrame>* slice = traceSlice(std::max<int64_t>(0, us));
    // A full slice drops the frame from the trace only; counters and signals have it already.
    if (slice->size() >= limits_.framesPerSlice) return;
    TraceFrame& t = slice->emplace_back();
    // The time as given, even when below 0; only the choice of the slice uses the floor of 0.
    t.us = us;
    t.network = k.network;
    t.id = k.id;
    t.extended = k.extended;
    t.transmitted = k.transmitted;
    t.remote = remote;
    t.fd = k.fd;
    t.error = k.error;
    t.source = k.source;
    t.length = static_cast<uint8_t>(length);
    if (length > 0) std::copy_n(data, length, t.data);
    t.series = remote ? nullptr : series;
}

// The direct way in, for frames that do not come through received(). It waits while the recording
// thread has mutex_ for a batch, so the two ways may record slightly out of time order; the
// columns and the sorted trace allow for that.
void Report::frame(const BusFrame& frame, int64_t us) {
    std::lock_guard lock(mutex_);
    const Kind kind{frame.network, frame.id,  frame.extended, frame.transmitted(), frame.remote,
                    frame.fd,      frame.error, frame.sender};
    record(kind, frame.data.data(), frame.data.size(), us, false);
}

// Up to 8 batches wait in the queue, 32768 frames, beside the one being filled and the one being
// recorded.
constexpr size_t kBatchFrames = 4096;
constexpr size_t kMaxQueued = 8;

// Keeps the replay fast by only copying the frame here and leaving the decoding to the recording
// thread, which the first frame starts. filling_ is used without a lock, so all calls must come
// from one thread, and none may follow drain().
void Report::received(const ReplayFrame& f, int64_t us) {
    if (!recorder_.joinable()) {
        filling_.frames.reset(new Incoming[kBatchFrames]);
        recorder_ = std::thread([this] { recordBatches(); });
    }
    Incoming& in = filling_.frames[filling_.size++];
    in.us = us;
    in.id = f.id;
    in.network = f.network;
    in.extended = f.extended;
    in.remote = f.remote;
    in.error = f.errorFrame;
    // Classic CAN carries at most 8 bytes, so a longer frame is FD even if the log did not mark
    // it.
    in.fd = (f.fd & kFd) != 0 || f.length > 8;
    in.length = static_cast<uint8_t>(std::min<size_t>(f.length, 64));
    if (in.length > 0) std::memcpy(in.data, f.data, in.length);
    // Batches are used again, so bytes of an earlier frame may lie behind this one; decodePadded()
    // relies on zeros there.
    std::memset(in.data + in.length, 0, 8);
    if (filling_.size == kBatchFrames) submit();
}

// Hands the filled batch to the recording thread and goes on with a used buffer where one is free,
// so that after a while the same few buffers circulate without new allocations.
void Report::submit() {
    if (filling_.size == 0) return;
    Batch next;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    queued_.notify_one();
    {
        // Bounded memory: the replay waits while the recording thread is
        // this far behind.
        std::unique_lock lock(queueMutex_);
        drained_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    }
    if (!next.frames) next.frames.reset(new Incoming[kBatchFrames]);
    next.size = 0;
    filling_ = std::move(next);
}

// The recording thread. It holds queueMutex_ only to pass batches on and mutex_ only to record,
// never both, so filling and recording do not block each other.
void Report::recordBatches() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(queueMutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || draining_; });
            // Waking with an empty queue means draining_; batches still waiting at that moment are
            // recorded first, so no frame is lost at the end.
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        {
            // Locked once per batch instead of once per frame.
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < batch.size; ++i) {
                const Incoming& in = batch.frames[i];
                const Kind kind{in.network, in.id,    in.extended, false, in.remote,
                                in.fd,      in.error, BusFrame::kFromReplay};
                record(kind, in.data, in.length, in.us, true);
            }
        }
        batch.size = 0;
        {
            std::lock_guard lock(queueMutex_);
            spare_.push_back(std::move(batch));
        }
        drained_.notify_one();
    }
}

// Submits the last, partly filled batch and waits until the recording thread has worked through
// the queue. It must be called without mutex_, which that thread needs to finish. Without a
// running thread it does nothing, so repeated calls are harmless.
void Report::drain() {
    if (!recorder_.joinable()) return;
    submit();
    {
        std::lock_guard lock(queueMutex_);
        draining_ = true;
    }
    queued_.notify_one();
    recorder_.join();
}

// Splits printed text into lines, per node. If a node prints "ab" and then "c" with a line break
// and "d", the page gets "abc", with the time of "ab", and a new line "d" that stays open. A node
// below 0 is filed as 0.
void Report::text(const std::string& utf8, int node) {
    const double seconds = clock_ ? clock_() : 0.0;
    std::lock_guard lock(mutex_);
    // Text printed before the start (at Init) is at time 0.
    const int64_t us = startWallUs_ == 0 ? 0 : static_cast<int64_t>(std::llround(seconds * 1e6));
    constexpr size_t kNoLine = ~size_t{0};
    const size_t n = static_cast<size_t>(std::max(node, 0));
    if (n >= openLine_.size()) openLine_.resize(n + 1, kNoLine);
    size_t start = 0;
    while (start < utf8.size()) {
        const size_t newline = utf8.find('\n', start);
        const size_t end = newline == std::string::npos ? utf8.size() : newline;
        // A node's unended line goes on with its next text, whatever other nodes printed meanwhile.
        if (outputBytes_ + (end - start) > limits_.outputBytes) {
            // Counts pieces of text, not bytes. The line is closed, as nothing may be added to it
            // any more.
            ++outputDropped_;
            openLine_[n] = kNoLine;
        } else if (openLine_[n] != kNoLine) {
            output_[openLine_[n]].text.append(utf8, start, end - start);
        } else {
            output_.push_back(Line{us, utf8.substr(start, end - start), static_cast<int>(n)});
            openLine_[n] = output_.size() - 1;
        }
        // Dropped text counts too: once the limit is passed it stays passed, so the output breaks
        // off at one place instead of going on with gaps where short lines still fit.
        outputBytes_ += end - start;
        if (newline != std::string::npos) openLine_[n] = kNoLine;
        start = newline == std::string::npos ? utf8.size() : newline + 1;
    }
}

void Report::nodes(std::vector<NodeRow> rows) {
    std::lock_guard lock(mutex_);
    nodes_ = std::move(rows);
}

void Report::warning(const std::string& message) {
    std::lock_guard lock(mutex_);
    // The database's own warnings are in the list from the start and use up part of the 1000.
    if (warnings_.size() < 1000) warnings_.push_back(message);
}

void Report::stopped(const std::string& reason, double seconds, int status) {
    std::lock_guard lock(mutex_);
    reason_ = reason;
    seconds_ = seconds;
    status_ = status;
}

// Replaces the reason and status of an earlier stopped() but leaves its seconds.
void Report::failed(const std::string& message) {
    std::lock_guard lock(mutex_);
    reason_ = "error: " + message;
    status_ = 1;
}

std::string Report::dataJson() {
    // Before the lock: the recording thread needs mutex_ to finish its batches.
    drain();
    std::lock_guard lock(mutex_);
    return dataJsonLocked();
}

// Needs mutex_ held and the batches drained. It is not a pure read: it may halve the columns for
// good, numbers the groups, sorts the trace slices and uses the series' scratch space.
std::string Report::dataJsonLocked() {
    // Within the point budget: all series lose columns in pairs, alike.
    std::vector<std::vector<std::vector<Point>>> pointsOf(series_.size());  // by series, signal
    for (;;) {
        size_t total = 0;
        size_t columns = 0;
        for (size_t i = 0; i < series_.size(); ++i) {
            const ColumnSeries& c = series_[i]->columns;
            pointsOf[i].resize(c.series());
            for (size_t k = 0; k < c.series(); ++k) {
                pointsOf[i][k] = c.points(k);
                total += pointsOf[i][k].size();
            }
            columns = std::max(columns, c.columns());
        }
        // A column gives up to four points per signal, so each halving roughly halves a dense
        // curve. The widest series decides when to stop; at 64 columns the page may exceed the
        // budget.
        if (total <= limits_.pointBudget || columns <= 64) break;
        for (const auto& s : series_) s->columns.halve();
    }
    // The time axis spans the measurement and every frame's time (under
    // --fast the replay's log times run ahead of the measurement's clock).
    const double span = std::max(seconds_, static_cast<double>(lastUs_) / 1e6);
    std::string j;
    j.reserve(1 << 20);
    j += "{\"plugin\":";
    appendJsonString(j, info_.plugin);
    j += ",\"database\":";
    appendJsonString(j, info_.database);
    j += ",\"inputs\":[";
    for (size_t i = 0; i < info_.inputs.size(); ++i) {
        if (i > 0) j += ',';
        appendJsonString(j, info_.inputs[i]);
    }
    j += "],\"start\":";
    {
        const std::time_t t = static_cast<std::time_t>(startWallUs_ / 1'000'000);
        std::tm tm{};
        // gmtime() returns storage it shares between calls, so the result is copied; for a time it
        // cannot convert it returns null and the zeroed tm is used.
        if (const std::tm* utc = std::gmtime(&t)) tm = *utc;
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
        appendJsonString(j, buf);
    }
    j += ",\"seconds\":";
    appendNumber(j, seconds_);
    j += ",\"span\":";
    appendNumber(j, span);
    j += ",\"reason\":";
    appendJsonString(j, reason_);
    j += ",\"status\":";
    appendInt(j, status_);
    j += ",\"warnings\":[";
    for (size_t i = 0; i < warnings_.size(); ++i) {
        if (i > 0) j += ',';
        appendJsonString(j, warnings_[i]);
    }
    j += "],\"networks\":[";
    for (size_t i = 0; i < database_.networks.size(); ++i) {
        if (i > 0) j += ',';
        appendJsonString(j, database_.networks[i].identifier);
    }
    // The nodes: name, plug-in file, frames sent, received and dropped, how Main ended.
    j += "],\"nodes\":[";
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (i > 0) j += ',';
        j += "{\"name\":";
        appendJsonString(j, nodes_[i].name);
        j += ",\"plugin\":";
        appendJsonString(j, nodes_[i].plugin);
        j += ",\"sent\":";
        appendInt(j, nodes_[i].sent);
        j += ",\"received\":";
        appendInt(j, nodes_[i].received);
        j += ",\"dropped\":";
        appendInt(j, nodes_[i].dropped);
        j += ",\"stop\":";
        appendJsonString(j, nodes_[i].stop);
        j += '}';
    }
    // Per network: [network, received, sent, error frames].
    j += "],\"perNetwork\":[";
    {
        bool first = true;
        for (size_t n = 0; n < perNetwork_.size(); ++n) {
            const NetworkCount& c = perNetwork_[n];
            // Silent networks are skipped, which is why each entry begins with its network number.
            if (c.received == 0 && c.sent == 0 && c.errors == 0) continue;
            if (!first) j += ',';
            first = false;
            j += '[';
            appendInt(j, static_cast<int64_t>(n));
            j += ',';
            appendInt(j, c.received);
            j += ',';
            appendInt(j, c.sent);
            j += ',';
            appendInt(j, c.errors);
            j += ']';
        }
    }
    // Per identifier and direction, most frames first.
    j += "],\"perMessage\":[";
    {
        // Sorts pointers, because slots_ refers to counters_ by position and their order must not
        // change. Equal frame counts go by identifier.
        std::vector<const Counter*> order;
        for (const Counter& c : counters_) order.push_back(&c);
        std::stable_sort(order.begin(), order.end(), [](const Counter* a, const Counter* b) {
            return a->frames != b->frames ? a->frames > b->frames : a->id < b->id;
        });
        const size_t shown = std::min(order.size(), limits_.messageRows);
        for (size_t i = 0; i < shown; ++i) {
            const Counter& c = *order[i];
            if (i > 0) j += ',';
            j += '[';
            appendJsonString(j, hexId(c.id, c.extended));
            j += ',';
            appendJsonString(j, c.names);
            j += ',';
            appendInt(j, c.network);
            j += c.transmitted ? ",1," : ",0,";
            appendInt(j, c.frames);
            j += ']';
        }
        j += "],\"moreMessages\":";
        // Identifiers dropped earlier are not in this number, only their frames are in the next
        // one. With rows for two, counters of 9, 7 and 4 frames and 10 in otherFrames_, one more
        // message and 14 more frames are reported.
        appendInt(j, static_cast<int64_t>(order.size() - shown));
        long listed = 0;
        for (size_t i = shown; i < order.size(); ++i) listed += order[i]->frames;
        // Frames of the identifiers not listed: those past the rows shown and those not kept.
        j += ",\"moreFrames\":";
        appendInt(j, listed + otherFrames_);
    }
    // The database messages seen, each direction its own group, in database order.
    std::vector<Series*> groups;
    for (const auto& s : series_) groups.push_back(s.get());
    // Comparing addresses gives database order as long as the messages lie in one array.
    std::stable_sort(groups.begin(), groups.end(), [](const Series* a, const Series* b) {
        return a->message != b->message ? a->message < b->message : a->transmitted < b->transmitted;
    });
    // The trace refers to a group by this number, so it has to be set before the trace is written.
    for (size_t g = 0; g < groups.size(); ++g) groups[g]->group = g;
    // pointsOf follows series_, the order of first sight. If B was seen before A, groups is A, B,
    // and pointsAt[0] is 1.
    std::vector<size_t> pointsAt(groups.size());  // group -> position in series_ and points
    for (size_t i = 0; i < series_.size(); ++i) pointsAt[series_[i]->group] = i;
    std::vector<long> framesOf(groups.size());
    for (const Counter& c : counters_) {
        // Messages that share an identifier each show all of its frames.
        for (const Series* s = c.series; s != nullptr; s = s->next) framesOf[s->group] += c.frames;
    }
    j += ",\"groups\":[";
    for (size_t g = 0; g < groups.size(); ++g) {
        const Series& s = *groups[g];
        const Message& m = *s.message;
        if (g > 0) j += ',';
        j += "{\"name\":";
        appendJsonString(j, m.name);
        j += ",\"id\":";
        appendJsonString(j, hexId(m.id, m.extended));
        j += ",\"network\":";
        appendInt(j, m.network);
        j += s.transmitted ? ",\"sent\":true" : ",\"sent\":false";
        j += ",\"frames\":";
        appendInt(j, framesOf[g]);
        j += ",\"columnUs\":";
        appendInt(j, s.columns.columnUs());
        j += ",\"signals\":[";
        for (size_t i = 0; i < m.signals.size(); ++i) {
            if (i > 0) j += ',';
            j += "{\"name\":";
            appendJsonString(j, m.signals[i].name);
            j += ",\"unit\":";
            appendJsonString(j, m.signals[i].unit);
            // Times as differences in microseconds: short numbers.
            const std::vector<Point>& points = pointsOf[pointsAt[g]][i];
            j += ",\"t\":[";
            // Each signal starts again from 0: times 1000, 1500 and 4000 are written as 1000, 500,
            // 2500.
            int64_t previous = 0;
            for (size_t p = 0; p < points.size(); ++p) {
                if (p > 0) j += ',';
                appendInt(j, points[p].us - previous);
                previous = points[p].us;
            }
            j += "],\"v\":[";
            for (size_t p = 0; p < points.size(); ++p) {
                if (p > 0) j += ',';
                appendNumber(j, points[p].value);
            }
            j += "]}";
        }
        j += "]}";
    }
    // The trace: each slice's first frames, with the decoded values of
    // database messages ([group, values...], null for a signal not carried).
    j += "],\"sliceUs\":";
    appendInt(j, sliceUs_);
    j += ",\"trace\":[";
    bool firstFrame = true;
    for (std::vector<TraceFrame>& slice : trace_) {
        // Frames from two threads, and slices merged while recording, can be out of order within a
        // slice. The slices themselves follow one another in time.
        std::stable_sort(slice.begin(), slice.end(), [](const TraceFrame& a, const TraceFrame& b) { return a.us < b.us; });
        for (const TraceFrame& f : slice) {
            if (!firstFrame) j += ',';
            firstFrame = false;
            j += '[';
            appendInt(j, f.us);
            j += ',';
            appendInt(j, f.network);
            j += ',';
            appendJsonString(j, hexId(f.id, f.extended));
            j += f.transmitted ? ",1," : ",0,";
            // For a data frame only the opening quote is written here; the hex digits and the
            // closing quote follow, so a frame without data gives an empty string.
            j += f.error ? "\"E\"" : f.remote ? "\"R\"" : "\"";
            if (!f.remote && !f.error) {
                static const char kHex[] = "0123456789ABCDEF";
                for (size_t b = 0; b < f.length; ++b) {
                    j += kHex[f.data[b] >> 4];
                    j += kHex[f.data[b] & 15];
                }
                j += '"';
            }
            j += ',';
            appendInt(j, f.source);
            if (f.series != nullptr) {
                j += ',';
                appendInt(j, static_cast<int64_t>(f.series->group));
                // Decoded afresh from the kept bytes. The result can be ignored: when nothing is
                // carried, every present entry is 0 and null is written for each signal.
                f.series->decode(f.data, f.length);
                for (size_t i = 0; i < f.series->values.size(); ++i) {
                    j += ',';
                    if (f.series->present[i]) appendNumber(j, f.series->values[i]);
                    else j += "null";
                }
            }
            j += ']';
        }
    }
    j += "],\"output\":[";
    for (size_t i = 0; i < output_.size(); ++i) {
        if (i > 0) j += ',';
        j += '[';
        appendInt(j, output_[i].us);
        j += ',';
        appendJsonString(j, output_[i].text);
        j += ',';
        appendInt(j, output_[i].node);
        j += ']';
    }
    j += "],\"outputDropped\":";
    appendInt(j, static_cast<int64_t>(outputDropped_));
    j += '}';
    return j;
}

// Writes the page once; written_ is set before the attempt, so a later call writes nothing. The
// file is flushed but left open.
bool Report::finish(std::string* error) {
    drain();
    std::lock_guard lock(mutex_);
    if (written_) return true;
    written_ = true;
    const std::string data = dataJsonLocked();
    bool ok = true;
    // After the first short write the remaining pieces are skipped, and ok stays false. An empty
    // piece counts as written, since 0 of 0 bytes are.
    auto put = [&](std::string_view s) { ok = ok && std::fwrite(s.data(), 1, s.size(), file_) == s.size(); };
    // The page's template with the stylesheets, scripts and data in place.
    std::string_view html = page::kHtml;
    // Must be in the order in which the markers stand in the template, as the search goes on
    // behind the last one replaced. Inserted text is never searched, so a marker that happens to
    // occur in the data stays as it is.
    const std::pair<std::string_view, std::string_view> parts[] = {
        {"/*@LIBRARY_CSS@*/", page::kLibraryCss},
        {"/*@PAGE_CSS@*/", page::kCss},
        {"@DATA@", data},
        {"/*@LIBRARY_JS@*/", page::kLibraryJs},
        {"/*@PAGE_JS@*/", page::kJs},
    };
    for (const auto& [marker, content] : parts) {
        const size_t at = html.find(marker);
        if (at == std::string_view::npos) continue;
        put(html.substr(0, at));
        put(content);
        html.remove_prefix(at + marker.size());
    }
    put(html);
    // Buffered bytes may fail only when they reach the disk, so the flush counts as part of the
    // result; it stands first so that it runs even after a failed write.
    ok = std::fflush(file_) == 0 && ok;
    if (!ok && error != nullptr) *error = "the report could not be written in full";
    return ok;
}

}  // namespace qvhost::report
