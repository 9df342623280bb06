// cli/: the qorvend-host program: its command line, and where it writes (text, frame logs, status).

#include "cli/output.h"

#include <algorithm>
#include <cstring>

#include "logs/asc.h"
#include "logs/trc.h"
#include "report/report.h"

namespace qvhost {

namespace {

// Lines kept in memory per log before they are written.
constexpr size_t kLogBlock = 64 << 10;
// Bytes of packed frames handed to the writer thread at a time, and the
// batches it may be behind.
constexpr size_t kBatchBytes = 64 << 10;
// At 64 KiB a batch this bounds the queue near 1 MiB; whoever queues the sixteenth batch waits in
// submitLocked until the writer has caught up by one.
constexpr size_t kMaxQueued = 16;

// A frame on its way to the writer thread: what the logs take of it, its
// bytes behind, the whole rounded up to 8 bytes. Packed, a frame of 8 bytes
// takes 32 bytes of the memory that moves to the writer's core, not the
// hundred of a BusFrame.
struct PackedHead {
    int64_t timestampUs;
    uint32_t id;
    int32_t network;
    uint8_t flags;  // kPacked* bits
    uint8_t length;
};
constexpr uint8_t kPackedExtended = 1, kPackedFd = 2, kPackedBrs = 4, kPackedEsi = 8, kPackedRemote = 16,
                  kPackedError = 32, kPackedTransmitted = 64;
// Also the offset of the data bytes in a record; as a multiple of 8 it keeps the next head on an
// 8-byte step.
constexpr size_t kPackedHead = 24;
static_assert(sizeof(PackedHead) <= kPackedHead);

// Appends one record for unpack to read back. Five data bytes take (5 + 7) / 8 * 8 = 8, so the
// record is 32 bytes; twelve take 16, so it is 40. unpack must step by the same formula, or it
// would lose its place in the batch.
void pack(std::vector<uint8_t>& out, const BusFrame& f) {
    PackedHead head{};
    head.timestampUs = f.timestampUs;
    head.id = f.id;
    head.network = f.network;
    head.flags = static_cast<uint8_t>((f.extended ? kPackedExtended : 0) | (f.fd ? kPackedFd : 0) |
                                      (f.bitrateSwitch ? kPackedBrs : 0) | (f.errorState ? kPackedEsi : 0) |
                                      (f.remote ? kPackedRemote : 0) | (f.error ? kPackedError : 0) |
                                      (f.transmitted() ? kPackedTransmitted : 0));
    head.length = static_cast<uint8_t>(f.data.size());
    const size_t at = out.size();
    out.resize(at + kPackedHead + (f.data.size() + 7) / 8 * 8);
    std::memcpy(out.data() + at, &head, sizeof head);
    // An empty container may give a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!f.data.empty()) std::memcpy(out.data() + at + kPackedHead, f.data.data(), f.data.size());
}

// The frame at `at` into `f`; returns where the next one starts.
size_t unpack(const std::vector<uint8_t>& in, size_t at, BusFrame& f) {
    PackedHead head;
    std::memcpy(&head, in.data() + at, sizeof head);
    f.timestampUs = head.timestampUs;
    f.id = head.id;
    f.network = head.network;
    f.extended = (head.flags & kPackedExtended) != 0;
    f.fd = (head.flags & kPackedFd) != 0;
    f.bitrateSwitch = (head.flags & kPackedBrs) != 0;
    f.errorState = (head.flags & kPackedEsi) != 0;
    f.remote = (head.flags & kPackedRemote) != 0;
    f.error = (head.flags & kPackedError) != 0;
    // The record holds the direction but not which node sent the frame, so 0 stands in for
    // whichever node it was.
    f.sender = (head.flags & kPackedTransmitted) != 0 ? 0 : BusFrame::kFromLiveBus;
    const uint8_t* data = in.data() + at + kPackedHead;
    f.data.assign(data, data + head.length);
    return at + kPackedHead + (head.length + 7u) / 8 * 8;
}

// `scratch` holds the interface of a network outside the database ("net7").
FrameView viewOf(const BusFrame& f, const std::vector<std::string>& interfaces, std::string& scratch) {
    FrameView v;
    v.timestampUs = f.timestampUs;
    const size_t n = static_cast<size_t>(f.network);
    // A negative network becomes a huge index in the cast above; it is caught here and named like
    // "net-1".
    if (f.network >= 0 && n < interfaces.size()) {
        v.iface = interfaces[n];
    } else {
        scratch = "net" + std::to_string(f.network);
        v.iface = scratch;
    }
    v.id = f.id;
    v.extended = f.extended;
    v.errorFrame = f.error;
    v.remote = f.remote;
    v.fd = f.fd;
    // Bit 0 is the bit rate switch, bit 1 the error state; a frame with both gives 3.
    v.fdFlags = static_cast<uint8_t>((f.bitrateSwitch ? 1u : 0u) | (f.errorState ? 2u : 0u));
    v.length = static_cast<uint8_t>(f.data.size());
    std::copy(f.data.begin(), f.data.end(), v.data);
    v.channel = f.network + 1;
    return v;
}

// Empties the buffer even after a short write, so that a failing log does not pile up in memory.
// The callers drop the result: the stream's error flag stays set, and endAsc looks at it for logs
// in files of their own.
bool written(std::FILE* file, std::string& lines) {
    const bool ok = lines.empty() || std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
    lines.clear();
    return ok;
}

}  // namespace

Output::Output(std::FILE* text, std::FILE* frames, std::FILE* asc, std::FILE* errors)
    : text_(text), frames_(frames), asc_(asc), errors_(errors) {}

Output::~Output() {
    std::lock_guard lock(mutex_);
    stopWriter();
}

// Needs mutex_ held. A status line has no newline, so the cursor still stands behind it; returning
// to the first column and erasing lets the next output start on a clean line.
void Output::clearStatusLocked() {
    if (statusShown_) {
        std::fputs("\r\033[K", errors_);
        std::fflush(errors_);
        statusShown_ = false;
    }
}

void Output::clearStatus() {
    std::lock_guard lock(mutex_);
    clearStatusLocked();
}

// The early return also keeps back() below from being called on an empty string. The report is
// told before mutex_ is taken, so its work does not hold up other threads' output.
void Output::text(const std::string& utf8, int node) {
    if (utf8.empty()) return;
    if (report_ != nullptr) report_->text(utf8, node);
    std::lock_guard lock(mutex_);
    clearStatusLocked();
    // Frame lines on the same stream go first: they came first.
    if (frames_ == text_ && !lines_.frames.empty()) written(frames_, lines_.frames);
    std::fwrite(utf8.data(), 1, utf8.size(), text_);
    std::fflush(text_);
    // Remembers an unfinished line, so that frame() can end it before a frame line follows on the
    // same stream.
    textAtLineStart_ = utf8.back() == '\n';
}

// The report comes first, since sentOnly_ and missing logs concern the logs alone. After that the
// frame is either formatted here under mutex_ or just packed into batch_, which keeps the time
// under the lock short.
void Output::frame(const BusFrame& frame, bool toReport) {
    if (toReport && report_ != nullptr) report_->frame(frame, frame.timestampUs - startUs_);
    if (sentOnly_ && !frame.transmitted()) return;
    if (!anyLog()) return;
    std::lock_guard lock(mutex_);
    if (!threaded_) {
        if (frames_ != nullptr && frames_ == text_ && !textAtLineStart_) {
            lines_.frames += '\n';
            textAtLineStart_ = true;
        }
        writeFrame(frame);
        return;
    }
    pack(batch_, frame);
    // Frames of 8 bytes take 32 bytes each, so a batch goes out after 65536 / 32 = 2048 of them.
    if (batch_.size() >= kBatchBytes) submitLocked(false);
}

void Output::writeFrame(const BusFrame& frame) {
    const FrameView view = viewOf(frame, interfaces_, lines_.scratch);
    const bool transmitted = frame.transmitted();
    const int64_t offsetUs = frame.timestampUs - startUs_;
    if (frames_ != nullptr) appendCandump(lines_.frames, view);
    if (asc_ != nullptr) appendAscFrame(lines_.asc, view, offsetUs, view.channel, transmitted);
    if (blf_ != nullptr) blf_->write(view, view.channel, transmitted);
    // Numbers the TRC frames from 1; the count lives on when the buffer is written and emptied.
    if (trc_ != nullptr) appendTrcFrame(lines_.trc, ++lines_.trcFrames, offsetUs, view.channel, view, transmitted);
    if (lines_.frames.size() >= kLogBlock || lines_.asc.size() >= kLogBlock || lines_.trc.size() >= kLogBlock) {
        // With frames_ equal to text_, beginAsc does not turn on the writer thread, so mutex_ is
        // held here as clearStatusLocked needs.
        if (frames_ == text_) clearStatusLocked();
        writeLines();
    }
}

void Output::writeLines() {
    if (!lines_.frames.empty()) {
        written(frames_, lines_.frames);
        if (frames_ == text_) std::fflush(frames_);
    }
    if (!lines_.asc.empty()) written(asc_, lines_.asc);
    if (!lines_.trc.empty()) written(trc_, lines_.trc);
}

// Needs mutex_ held, and keeps it while waiting: other threads that log or print wait too, and no
// further batch can be queued meanwhile. With `wait` and an empty batch_ it queues nothing and
// waits for the batches handed over earlier.
void Output::submitLocked(bool wait) {
    if (!writer_.joinable()) writer_ = std::thread([this] { writeBatches(); });
    std::vector<uint8_t> next;
    size_t mine;
    {
        std::unique_lock lock(queueMutex_);
        if (!batch_.empty()) {
            queue_.push_back(std::move(batch_));
            ++submitted_;
            queued_.notify_one();
        }
        // Taking back a vector the writer has finished with saves allocating a new one for the
        // batch.
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        // If 5 batches are submitted and 3 written, a call with `wait` returns once written_
        // reaches 5.
        mine = submitted_;
        // Bounded memory: the frames wait while the writer is this far behind.
        drained_.wait(lock, [&] { return wait ? written_ >= mine : queue_.size() < kMaxQueued; });
    }
    // Written through once here, so that the batch's memory is this core's
    // again in one sweep and not a line at a time as frames are packed: each
    // lock taken per frame would wait for those lines to arrive.
    next.assign(kBatchBytes + kPackedHead + 64, 0);
    next.clear();
    batch_ = std::move(next);
}

void Output::writeBatches() {
    for (;;) {
        std::vector<uint8_t> batch;
        {
            std::unique_lock lock(queueMutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            // stopping_ alone does not end the loop; batches still queued are written first.
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        BusFrame f;
        for (size_t at = 0; at < batch.size();) {
            at = unpack(batch, at, f);
            writeFrame(f);
        }
        bool idle;
        {
            std::lock_guard lock(queueMutex_);
            idle = queue_.empty();
        }
        // Nothing more to do for now: what is written so far goes to the files.
        if (idle) {
            // Must come before written_ is raised. A submitLocked(true) keeps mutex_, so the last
            // batch it waits for finds the queue empty and passes through here. When the waiter
            // wakes, lines_ is written out and the writer leaves it alone, so endAsc can go on
            // with the files.
            writeLines();
            if (frames_ != nullptr) std::fflush(frames_);
            if (asc_ != nullptr) std::fflush(asc_);
            if (trc_ != nullptr) std::fflush(trc_);
        }
        batch.clear();
        {
            std::lock_guard lock(queueMutex_);
            ++written_;
            spare_.push_back(std::move(batch));
        }
        drained_.notify_all();
    }
}

void Output::stopWriter() {
    if (!batch_.empty()) submitLocked(true);
    if (!writer_.joinable()) return;
    // batch_ is empty by now; this waits for batches that earlier calls handed over without
    // waiting.
    submitLocked(true);
    {
        // Without the lock the writer could test stopping_ just before the change, miss the
        // notification and sleep on, and join() would not return.
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    writer_.join();
}

void Output::flushLogs() {
    std::lock_guard lock(mutex_);
    if (threaded_) {
        // Does not wait for the batch to be written; the writer flushes the files itself once its
        // queue is empty.
        if (!batch_.empty()) submitLocked(false);
        return;
    }
    // With nothing to write, the status line is left standing.
    if (lines_.frames.empty() && lines_.asc.empty() && lines_.trc.empty()) return;
    if (frames_ == text_) clearStatusLocked();
    writeLines();
    if (frames_ != nullptr) std::fflush(frames_);
    if (asc_ != nullptr) std::fflush(asc_);
    if (trc_ != nullptr) std::fflush(trc_);
}

void Output::printLocked(const char* kind, const std::string& message) {
    clearStatusLocked();
    std::fprintf(errors_, "qorvend-host: %s: %s\n", kind, message.c_str());
    std::fflush(errors_);
}

// quiet_ silences the printed line alone; the report still gets the warning.
void Output::warning(const std::string& message) {
    if (report_ != nullptr) report_->warning(message);
    if (quiet_) return;
    std::lock_guard lock(mutex_);
    printLocked("warning", message);
}

void Output::fault(const std::string& message) {
    std::lock_guard lock(mutex_);
    printLocked("warning", message);
}

void Output::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    printLocked("error", message);
}

void Output::status(const std::string& line) {
    if (!statusEnabled_) return;
    std::lock_guard lock(mutex_);
    // Erasing first leaves no tail of a longer line before it, and without a newline the next
    // status overwrites this one.
    std::fprintf(errors_, "\r\033[K%s", line.c_str());
    std::fflush(errors_);
    statusShown_ = true;
}

// Call it after setBlf and setTrc, and before the first frame: the open logs decide here whether
// there is a writer thread. If the candump log shares the text stream, the other logs are written
// inline too.
void Output::beginAsc(int64_t startUs) {
    std::lock_guard lock(mutex_);
    startUs_ = startUs;
    // Logs of their own files are written on a thread of their own.
    threaded_ = anyLog() && frames_ != text_;
    // Leaves room for the frame that crosses the limit: at most 65528 bytes, plus 88 for a packed
    // 64-byte frame, make 65616 of the 65624 reserved.
    if (threaded_) batch_.reserve(kBatchBytes + kPackedHead + 64);
    if (report_ != nullptr) report_->begin(startUs);
    if (trc_ != nullptr) std::fputs(formatTrcHeader(startUs).c_str(), trc_);
    if (asc_ != nullptr) std::fputs(formatAscHeader(startUs).c_str(), asc_);
}

// The writer is stopped first, so that its last lines precede the footer and lines_ belongs to
// this thread.
bool Output::endAsc() {
    std::lock_guard lock(mutex_);
    stopWriter();
    threaded_ = false;
    writeLines();
    bool written = true;
    if (asc_ != nullptr) {
        std::fputs(formatAscFooter().c_str(), asc_);
        // ferror also reports a block that failed earlier, which a successful flush now would not
        // show.
        if (std::fflush(asc_) != 0 || std::ferror(asc_)) {
            printLocked("error", "the ASC log could not be written in full");
            written = false;
        }
    }
    if (frames_ != nullptr && frames_ != text_ && (std::fflush(frames_) != 0 || std::ferror(frames_))) {
        printLocked("error", "the frame log could not be written in full");
        written = false;
    }
    if (trc_ != nullptr && (std::fflush(trc_) != 0 || std::ferror(trc_))) {
        printLocked("error", "the TRC log could not be written in full");
        written = false;
    }
    if (blf_ != nullptr && !blf_->finish()) {
        printLocked("error", "the BLF log could not be written in full");
        written = false;
    }
    // Keeps later frames, or a second call, from reaching the finished log.
    blf_ = nullptr;
    return written;
}

void Output::flush() {
    std::lock_guard lock(mutex_);
    clearStatusLocked();
    if (threaded_ && writer_.joinable()) submitLocked(true);
    else writeLines();
    std::fflush(text_);
    if (frames_ != nullptr) std::fflush(frames_);
    if (asc_ != nullptr) std::fflush(asc_);
    if (trc_ != nullptr) std::fflush(trc_);
    std::fflush(errors_);
}

}  // namespace qvhost
