// bus/: the simulated bus that joins a measurement's nodes, and the live buses it reaches.

#include "bus/live_bus.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#if defined(__linux__)
#include <arpa/inet.h>
#include <errno.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace {


// msgpack, as far as python-can's message map needs it.
class Packer {
public:
    // Room for a whole datagram (at most about 240 bytes): one allocation.
    Packer() { bytes.reserve(256); }
    std::vector<uint8_t> bytes;
    // The entry count sits in the low four bits of a single byte, so this form reaches 15 entries
    // at most; the 11 of packUdpFrame give 0x8B.
    void mapHeader(size_t n) { bytes.push_back(static_cast<uint8_t>(0x80 | n)); }
    // The length sits in the low five bits, so a text may have at most 31 bytes. The longest key
    // written here, "error_state_indicator", has 21 and starts with 0xB5.
    void str(const char* s) {
        const size_t n = std::strlen(s);
        bytes.push_back(static_cast<uint8_t>(0xA0 | n));
        bytes.insert(bytes.end(), s, s + n);
    }
    void boolean(bool b) { bytes.push_back(b ? 0xC3 : 0xC2); }
    void nil() { bytes.push_back(0xC0); }
    // Takes the shortest form that holds the value: below 128 the byte is the value itself, above
    // that a type byte names the width. An identifier of 0x123 becomes CD 01 23.
    void uint(uint64_t v) {
        if (v < 128) {
            bytes.push_back(static_cast<uint8_t>(v));
        } else if (v < 0x100) {
            bytes.push_back(0xCC);
            big(v, 1);
        } else if (v < 0x10000) {
            bytes.push_back(0xCD);
            big(v, 2);
        } else if (v < 0x100000000ull) {
            bytes.push_back(0xCE);
            big(v, 4);
        } else {
            bytes.push_back(0xCF);
            big(v, 8);
        }
    }
    // The bits are copied with memcpy because reading a double through an integer pointer would
    // break the aliasing rules; they go out high byte first like the integers.
    void float64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        bytes.push_back(0xCB);
        big(bits, 8);
    }
    // One length byte follows the type, so the data may have at most 255 bytes. Empty data is
    // still written, as C4 00.
    void bin(const FrameBytes& data) {
        bytes.push_back(0xC4);
        bytes.push_back(static_cast<uint8_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }

private:
    // Appends the low n bytes of v, most significant first, as msgpack wants them on every host:
    // big(0x123, 2) appends 01 23.
    void big(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// One decoded value; kind tells which member holds it, and the others keep their defaults.
struct MsgValue {
    enum Kind { Nil, Bool, Int, Float, Str, Bin } kind = Nil;
    bool b = false;
    int64_t i = 0;
    double f = 0;
    std::string s;  // a text or the bytes of a bin
};

// A cursor over the caller's bytes, which are not copied and must outlive it. A read past the end
// or an unsupported type throws std::invalid_argument, so unpackUdpFrame can refuse a bad datagram
// in one place. Arrays, nested maps and extension types are not supported by value().
class Unpacker {
public:
    Unpacker(const uint8_t* data, size_t length) : p_(data), end_(data + length) {}
    bool atEnd() const { return p_ == end_; }
    // The number of entries of a map; throws at anything else.
    size_t mapHeader() {
        const uint8_t t = byte();
        if ((t & 0xF0) == 0x80) return t & 0x0F;
        if (t == 0xDE) return static_cast<size_t>(big(2));
        if (t == 0xDF) return static_cast<size_t>(big(4));
        throw std::invalid_argument("not a map");
    }
    // The short forms, which carry their value or length inside the type byte, are recognised by
    // range first; the switch then handles the types with a byte of their own.
    MsgValue value() {
        MsgValue v;
        const uint8_t t = byte();
        if (t < 0x80) return integer(t);
        // The cast to a signed byte gives the negative short integers: 0xFF is -1 and 0xE0 is -32.
        if (t >= 0xE0) return integer(static_cast<int8_t>(t));
        if ((t & 0xE0) == 0xA0) return text(MsgValue::Str, t & 0x1F);
        switch (t) {
        case 0xC0: return v;
        case 0xC2: case 0xC3: v.kind = MsgValue::Bool; v.b = t == 0xC3; return v;
        case 0xC4: return text(MsgValue::Bin, big(1));
        case 0xC5: return text(MsgValue::Bin, big(2));
        case 0xC6: return text(MsgValue::Bin, big(4));
        case 0xD9: return text(MsgValue::Str, big(1));
        case 0xDA: return text(MsgValue::Str, big(2));
        case 0xDB: return text(MsgValue::Str, big(4));
        case 0xCA: {
            const uint32_t bits = static_cast<uint32_t>(big(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v.kind = MsgValue::Float;
            v.f = f;
            return v;
        }
        case 0xCB: {
            const uint64_t bits = big(8);
            std::memcpy(&v.f, &bits, sizeof v.f);
            v.kind = MsgValue::Float;
            return v;
        }
        case 0xCC: return integer(static_cast<int64_t>(big(1)));
        case 0xCD: return integer(static_cast<int64_t>(big(2)));
        case 0xCE: return integer(static_cast<int64_t>(big(4)));
        // A value beyond the int64_t range turns negative here, and the identifier and dlc checks
        // of unpackUdpFrame then refuse it.
        case 0xCF: return integer(static_cast<int64_t>(big(8)));
        // Each signed form is narrowed to its own width first so that its sign is extended: D0 FF
        // reads as -1, not 255.
        case 0xD0: return integer(static_cast<int8_t>(big(1)));
        case 0xD1: return integer(static_cast<int16_t>(big(2)));
        case 0xD2: return integer(static_cast<int32_t>(big(4)));
        case 0xD3: return integer(static_cast<int64_t>(big(8)));
        default: throw std::invalid_argument("an unexpected msgpack type");
        }
    }

private:
    uint8_t byte() {
        if (p_ == end_) throw std::invalid_argument("truncated");
        return *p_++;
    }
    // The reverse of Packer::big. Every byte passes the end check in byte(), so a number cut off
    // by the end of the datagram throws.
    uint64_t big(int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | byte();
        return v;
    }
    static MsgValue integer(int64_t i) {
        MsgValue v;
        v.kind = MsgValue::Int;
        v.i = i;
        return v;
    }
    MsgValue text(MsgValue::Kind kind, uint64_t n) {
        // The length comes from the datagram, so it is compared with what is left before anything
        // is allocated or the cursor moves. A bin claiming 4 GB in a short datagram throws here.
        if (n > static_cast<uint64_t>(end_ - p_)) throw std::invalid_argument("truncated");
        MsgValue v;
        v.kind = kind;
        v.s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return v;
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace

std::vector<uint8_t> packUdpFrame(const BusFrame& frame) {
    // The keys and their order of python-can's pack_message.
    Packer p;
    // The count must match the key and value pairs written below; a reader takes exactly that
    // many. Change both together.
    p.mapHeader(11);
    p.str("timestamp");
    // Microseconds become seconds with a fraction: 1500000 goes out as 1.5.
    p.float64(static_cast<double>(frame.timestampUs) / 1e6);
    p.str("arbitration_id");
    p.uint(frame.id);
    p.str("is_extended_id");
    p.boolean(frame.extended);
    p.str("is_remote_frame");
    p.boolean(frame.remote);
    p.str("is_error_frame");
    p.boolean(frame.error);
    p.str("channel");
    p.nil();
    p.str("dlc");
    // The dlc is the number of data bytes, not the four-bit code used on the wire: a 64-byte frame
    // sends 64, not 15.
    p.uint(frame.data.size());
    p.str("data");
    p.bin(frame.data);
    p.str("is_fd");
    p.boolean(frame.fd);
    p.str("bitrate_switch");
    p.boolean(frame.bitrateSwitch);
    p.str("error_state_indicator");
    p.boolean(frame.errorState);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(p.bytes);
}

std::optional<BusFrame> unpackUdpFrame(const uint8_t* data, size_t length) {
    // Each field as python-can's pack_message writes it: the flags as
    // booleans, the identifier and dlc as integers, the data as bin. A
    // field of another type, or a frame no CAN bus carries, is no frame.
    // An absent field is what python-can's Message takes for it (extended,
    // no flags, dlc the data's length), so that the emulator and a
    // python-can peer read a datagram alike; but a map without an
    // identifier is no frame. Keys python-can does not write are read over.
    try {
        Unpacker u(data, length);
        const size_t entries = u.mapHeader();
        BusFrame frame;
        frame.extended = true;
        bool haveId = false;
        // Kept optional so that an absent dlc, which is accepted, differs from a dlc of 0, which
        // has to match the data.
        std::optional<int64_t> dlc;
        // Stores a flag only from a true boolean; an integer 0 or 1 returns false and so refuses
        // the datagram.
        auto flag = [](const MsgValue& v, bool& to) {
            if (v.kind != MsgValue::Bool) return false;
            to = v.b;
            return true;
        };
        // The count is taken from the datagram and may be huge, but each round consumes at least
        // two bytes or throws, so the datagram's length bounds the loop.
        for (size_t k = 0; k < entries; ++k) {
            const MsgValue key = u.value();
            // The value is read even for an unknown key, which leaves the cursor at the next key.
            // An unknown key whose value is an array or a map makes value() throw, so that
            // datagram is refused. If a key comes twice, the later value counts.
            const MsgValue v = u.value();
            if (key.kind != MsgValue::Str) return std::nullopt;
            bool typed = true;
            if (key.s == "arbitration_id") {
                typed = v.kind == MsgValue::Int;
                // The range is checked on the 64-bit value, before the cast to 32 bits could cut a
                // large number down to a valid identifier.
                if (typed && (v.i < 0 || v.i > 0x1FFFFFFF)) return std::nullopt;
                frame.id = static_cast<uint32_t>(v.i);
                haveId = true;
            } else if (key.s == "is_extended_id") {
                typed = flag(v, frame.extended);
            } else if (key.s == "is_remote_frame") {
                typed = flag(v, frame.remote);
            } else if (key.s == "is_error_frame") {
                typed = flag(v, frame.error);
            } else if (key.s == "is_fd") {
                typed = flag(v, frame.fd);
            } else if (key.s == "bitrate_switch") {
                typed = flag(v, frame.bitrateSwitch);
            } else if (key.s == "error_state_indicator") {
                typed = flag(v, frame.errorState);
            } else if (key.s == "dlc") {
                typed = v.kind == MsgValue::Int;
                dlc = v.i;
            } else if (key.s == "data") {
                typed = v.kind == MsgValue::Bin;
                // Only the upper bound of CAN FD is checked here, because is_fd may come after the
                // data; the exact length is judged after the loop.
                if (v.s.size() > 64) return std::nullopt;
                frame.data.assign(v.s.begin(), v.s.end());
            } else if (key.s == "timestamp") {
                typed = v.kind == MsgValue::Float || v.kind == MsgValue::Int;  // the receiver's time is taken
            } else if (key.s == "channel") {
                typed = v.kind == MsgValue::Nil || v.kind == MsgValue::Str || v.kind == MsgValue::Int;
            }
            if (!typed) return std::nullopt;
        }
        // Bytes left over after the map refuse the datagram too. The checks from here on combine
        // fields, so they wait until all entries are read, in whatever order they came.
        if (!u.atEnd() || !haveId) return std::nullopt;
        if (!frame.extended && frame.id > 0x7FF) return std::nullopt;
        // Bit rate switching and the error state indicator exist only in CAN FD frames.
        if (!frame.fd && (frame.bitrateSwitch || frame.errorState)) return std::nullopt;
        if (frame.remote) {
            // A remote request: classic, no error frame, dlc the length it
            // asks for. It reaches the nodes as every remote request does,
            // without data (python-can drops any the datagram carries).
            if (frame.fd || frame.error || (dlc && (*dlc < 0 || *dlc > 8))) return std::nullopt;
            frame.data = FrameBytes();
            return frame;
        }
        // The dlc is compared as a byte count: 12 data bytes need a dlc of 12, and 9, the CAN code
        // for that length, is refused.
        if (dlc && *dlc != static_cast<int64_t>(frame.data.size())) return std::nullopt;
        if (!isFrameLength(frame.data.size(), frame.fd)) return std::nullopt;
        return frame;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

LiveBus::~LiveBus() {
    stop();
#if defined(__linux__)
    // Closed only after stop() has joined the thread, because receiveLoop polls and reads this
    // descriptor. It is still -1 if the bus was never opened.
    if (fd_ >= 0) ::close(fd_);
#endif
}

// Returns a copy made under the lock, as the receiving thread may be writing the text at the same
// time.
std::string LiveBus::failure() const {
    std::lock_guard lock(failureMutex_);
    return failure_;
}

// Reached from the sending side as well as from the receiving thread. The flag is tested under the
// lock, so the first failure keeps its text and later ones, often only its consequences, are
// ignored.
void LiveBus::fail(const std::string& what) {
    std::lock_guard lock(failureMutex_);
    if (failed_.load()) return;
    failure_ = description_ + ": " + what;
    // Set after the text is written, so whoever sees failed() return true also finds the reason in
    // failure().
    failed_.store(true, std::memory_order_release);
}

#if defined(__linux__)

namespace {

// Taken from the system clock, so these times can jump when that clock is set.
int64_t wallNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads errno, so it has to run before any call that may change it; the error paths below
// therefore build their text before they close a socket.
std::string errnoText(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

}  // namespace

// Has to come before start() and send(), which use the descriptors that openSocket sets up.
void LiveBus::open() {
    std::string what;
    fd_ = openSocket(what);
    if (fd_ < 0) throw std::runtime_error(description_ + ": " + what);
}

// The thread keeps a pointer to the bus, which must therefore live until stop() returns. Call this
// once: assigning to a std::thread that is still joinable ends the program, and stopping_ is not
// reset after a stop().
void LiveBus::start(SimulatedBus& bus) {
    thread_ = std::thread([this, &bus] { receiveLoop(&bus); });
}

// A receiver waiting on a quiet bus sees the flag when its poll times out, within about 50 ms. The
// joinable() test lets this be called again, or without a start(), as the destructor may do.
void LiveBus::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

// The default suits SocketCAN, where a raw socket does not get its own frames back unless it asks
// for them.
bool LiveBus::ownDatagram(const void*, size_t) const {
    return false;
}

bool LiveBus::sendDatagram(const std::vector<uint8_t>& datagram) {
    // A full queue is waited for, never dropped: at most a second in all.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const ssize_t n = ::send(sendSocket(), datagram.data(), datagram.size(), 0);
        if (n == static_cast<ssize_t>(datagram.size())) return true;
        if (n >= 0) {
            fail("send: a frame went out cut short");
            return false;
        }
        // These errors pass by themselves: a full queue or an interrupted call. Any other leaves
        // the loop at once, and its errno supplies the text below.
        if (errno != ENOBUFS && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fail(errnoText("send"));
    return false;
}

// A failure on either side, receiving included, ends sending for good. sent_ counts only the
// frames the socket took whole.
bool LiveBus::send(const BusFrame& frame) {
    if (failed()) return false;
    if (!sendDatagram(encode(frame))) return false;
    ++sent_;
    return true;
}

// Runs on the thread made by start(): waits for data, drains the socket, and posts each decoded
// frame to the bus. A hard error is recorded with fail() and ends the thread, while a datagram
// that does not decode is only counted.
void LiveBus::receiveLoop(SimulatedBus* bus) {
    uint8_t buffer[4096];
    while (!stopping_.load()) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout exists so that stopping_ is looked at regularly even if nothing arrives.
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail(errnoText("poll"));
            return;
        }
        if (ready == 0) continue;
        // An error with data still waiting is left to recvfrom, so that the data is read first.
        if ((p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
            // errnoText reads errno, so the socket's pending error is put there, or EIO if the
            // socket names none.
            errno = error != 0 ? error : EIO;
            fail(errnoText("receive"));
            return;
        }
        // Everything waiting, then back to poll.
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT makes the call return with EAGAIN once the queue is empty; a blocking
            // call would hang here and never see stopping_.
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                fail(errnoText("receive"));
                return;
            }
            // Skipped before decoding, so the bus's own frames count neither as received nor as
            // dropped.
            if (ownDatagram(&from, fromLength)) continue;
            std::optional<BusFrame> frame = decode(buffer, static_cast<size_t>(n));
            if (!frame) {
                ++dropped_;
                continue;
            }
            // decode() fills in only what the datagram says about the frame; the network, the
            // sender mark and the time of arrival are added here. A timestamp sent by the peer is
            // not used.
            frame->network = network_;
            frame->sender = BusFrame::kFromLiveBus;
            frame->timestampUs = wallNowUs();
            ++received_;
            bus->post(std::move(*frame));
        }
    }
}

namespace {

// A receive buffer large enough for bursts: forced past the system's limit
// where allowed (root), else as large as the limit lets it be.
void growReceiveBuffer(int fd) {
    // 16 MiB. If both calls fail the socket keeps its default size, and opening goes on.
    const int size = 16 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

// Uses two sockets: fd_ of the base class is bound to the port and joined to the group, while
// sendFd_ is connected to the group. The address the system gave sendFd_ is kept in own_, which is
// how looped-back datagrams are told from those of other senders.
class UdpMulticastBus final : public LiveBus {
public:
    UdpMulticastBus(std::string description, int32_t network, std::string group, uint16_t port)
        : LiveBus(std::move(description), network), group_(std::move(group)), port_(port) {}
    ~UdpMulticastBus() override {
        // The base class closes only fd_. This also covers a sending socket that was created
        // before a later step of openSocket failed.
        if (sendFd_ >= 0) ::close(sendFd_);
    }

protected:
    int openSocket(std::string& what) override {
        sockaddr_storage group{};
        socklen_t groupLength = 0;
        int family = AF_INET;
        // Both pointers view the same storage; only the one matching the family holds a usable
        // address afterwards.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&group);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&group);
        // inet_pton takes numeric addresses only, so a host name ends in the last branch.
        if (::inet_pton(AF_INET, group_.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port_);
            groupLength = sizeof *v4;
        } else if (::inet_pton(AF_INET6, group_.c_str(), &v6->sin6_addr) == 1) {
            family = AF_INET6;
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port_);
            groupLength = sizeof *v6;
        } else {
            what = "\"" + group_ + "\" is no IPv4 or IPv6 address";
            errno = EINVAL;
            return -1;
        }
        // Receiving: bound to the port on every address, joined to the group
        // (as python-can's bus does, so that both share the port).
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            what = errnoText("socket");
            return -1;
        }
        // Has to be set before bind, or a second program on this host could not share the port.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        growReceiveBuffer(fd);
        sockaddr_storage any{};
        socklen_t anyLength;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&any);
            a->sin_family = AF_INET;
            a->sin_port = htons(port_);
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            anyLength = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&any);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port_);
            a->sin6_addr = in6addr_any;
            anyLength = sizeof *a;
        }
        int joined;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), anyLength) != 0) {
            what = errnoText("bind");
            ::close(fd);
            return -1;
        }
        if (family == AF_INET) {
            ip_mreq request{};
            request.imr_multiaddr = v4->sin_addr;
            // No particular interface is named, so the system chooses the one that joins; the zero
            // index does the same for IPv6.
            request.imr_interface.s_addr = htonl(INADDR_ANY);
            joined = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
        } else {
            ipv6_mreq request{};
            request.ipv6mr_multiaddr = v6->sin6_addr;
            request.ipv6mr_interface = 0;
            joined = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
        }
        if (joined != 0) {
            what = errnoText("joining the multicast group");
            ::close(fd);
            return -1;
        }
        // Sending: a socket of its own, so that what loops back from it is
        // known by its address and read over. Hop limit 1, as python-can's.
        sendFd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int hops = 1;
        // The chain stops at the first step that fails, which keeps its errno for the message
        // below. The connect lets send() work without a destination and makes the system settle
        // the local address and port, so getsockname has to follow it.
        const bool ok = sendFd_ >= 0 &&
                        (family == AF_INET
                             ? ::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops)
                             : ::setsockopt(sendFd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops)) == 0 &&
                        ::connect(sendFd_, reinterpret_cast<sockaddr*>(&group), groupLength) == 0;
        ownLength_ = sizeof own_;
        if (!ok || ::getsockname(sendFd_, reinterpret_cast<sockaddr*>(&own_), &ownLength_) != 0) {
            what = errnoText("the sending socket");
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::vector<uint8_t> encode(const BusFrame& frame) const override { return packUdpFrame(frame); }
    std::optional<BusFrame> decode(const uint8_t* data, size_t length) const override {
        return unpackUdpFrame(data, length);
    }
    // Compares port and address only, since other parts of the structures may differ for the same
    // sender. Another program on this host sends from a different port, so its frames are still
    // received.
    bool ownDatagram(const void* from, size_t fromLength) const override {
        if (fromLength != ownLength_) return false;
        const auto* f = static_cast<const sockaddr*>(from);
        if (f->sa_family == AF_INET) {
            const auto* a = static_cast<const sockaddr_in*>(from);
            const auto* b = reinterpret_cast<const sockaddr_in*>(&own_);
            return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
        }
        const auto* a = static_cast<const sockaddr_in6*>(from);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&own_);
        return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    // fd_ is not connected to the group, so frames have to leave through sendFd_.
    int sendSocket() const override { return sendFd_; }

private:
    std::string group_;
    uint16_t port_;
    int sendFd_ = -1;
    // Written while opening, before the receiving thread starts, and only read afterwards, so it
    // needs no lock.
    sockaddr_storage own_{};
    socklen_t ownLength_ = 0;
};

// Sends and receives on one socket. Each datagram is the kernel's own CAN structure, byte for
// byte, so encode and decode only translate between that layout and BusFrame.
class SocketCanBus final : public LiveBus {
public:
    SocketCanBus(std::string description, int32_t network, std::string iface)
        : LiveBus(std::move(description), network), iface_(std::move(iface)) {}

protected:
    int openSocket(std::string& what) override {
        const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        if (fd < 0) {
            what = errno == EAFNOSUPPORT ? "this kernel has no SocketCAN (" + errnoText("socket") + ")"
                                         : errnoText("socket");
            return -1;
        }
        // The results of both options are ignored on purpose: a kernel that refuses CAN FD frames
        // can still carry classic ones.
        const int one = 1;
        // A raw CAN socket delivers no error frames by default; this mask asks for every class of
        // them.
        const can_err_mask_t errors = CAN_ERR_MASK;
        ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &one, sizeof one);
        ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
        growReceiveBuffer(fd);
        const unsigned index = ::if_nametoindex(iface_.c_str());
        // Binding to index 0 would mean all CAN interfaces, so an unknown name must not get as far
        // as bind.
        if (index == 0) {
            what = "no interface \"" + iface_ + "\"";
            ::close(fd);
            return -1;
        }
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = static_cast<int>(index);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            what = errnoText("bind");
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::vector<uint8_t> encode(const BusFrame& frame) const override {
        // Serves both kinds of frame, because identifier, length and data lie at the same offsets
        // in the classic structure.
        canfd_frame out{};
        // The kind of identifier and the remote request travel in the top bits of can_id: extended
        // 0x123 becomes 0x80000123.
        out.can_id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0u) | (frame.remote ? CAN_RTR_FLAG : 0u);
        out.len = static_cast<uint8_t>(frame.data.size());
        // Empty data may have a null pointer, which memcpy must not be given even for zero bytes.
        if (!frame.data.empty()) std::memcpy(out.data, frame.data.data(), frame.data.size());
        if (frame.fd) {
            out.flags = static_cast<uint8_t>(CANFD_FDF | (frame.bitrateSwitch ? CANFD_BRS : 0) |
                                             (frame.errorState ? CANFD_ESI : 0));
        }
        // The kernel tells the two kinds apart by the size written: 16 bytes for a classic frame,
        // 72 for CAN FD.
        const size_t size = frame.fd ? CANFD_MTU : CAN_MTU;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    std::optional<BusFrame> decode(const uint8_t* data, size_t length) const override {
        if (length != CAN_MTU && length != CANFD_MTU) return std::nullopt;
        canfd_frame in{};
        // Copied instead of cast, as the buffer need not be aligned for the structure; after a
        // classic frame the rest stays zero.
        std::memcpy(&in, data, length);
        BusFrame frame;
        frame.fd = length == CANFD_MTU;
        frame.error = (in.can_id & CAN_ERR_FLAG) != 0;
        frame.extended = (in.can_id & CAN_EFF_FLAG) != 0;
        frame.remote = (in.can_id & CAN_RTR_FLAG) != 0;
        // In a classic frame this byte is no flags field, so it is read only for CAN FD.
        frame.bitrateSwitch = frame.fd && (in.flags & CANFD_BRS) != 0;
        frame.errorState = frame.fd && (in.flags & CANFD_ESI) != 0;
        // The flag bits are masked off: 0x80000123 gives extended identifier 0x123. For an error
        // frame these bits hold the error classes instead of an identifier.
        frame.id = frame.error ? (in.can_id & CAN_ERR_MASK) : in.can_id & (frame.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        // A remote request's len is the length it asks for: it carries no data.
        if (frame.remote) return frame;
        if (!isFrameLength(in.len, frame.fd)) return std::nullopt;
        frame.data.assign(in.data, in.data + in.len);
        return frame;
    }

private:
    std::string iface_;
};

}  // namespace

std::unique_ptr<LiveBus> makeLiveBus(const std::string& text, int32_t network) {
    if (text.rfind("udp:", 0) == 0) {
        // The last colon separates the port, so an IPv6 group keeps its own colons. In "udp:5000"
        // the only colon is at 3; colon - 4 then wraps, substr takes the whole rest, and the colon
        // <= 4 test below refuses the text.
        const size_t colon = text.rfind(':');
        std::string group = text.substr(4, colon - 4);
        // Brackets around the group are optional and removed, since inet_pton does not accept
        // them.
        if (group.size() > 2 && group.front() == '[' && group.back() == ']') group = group.substr(1, group.size() - 2);
        const std::string port = text.substr(colon + 1);
        char* end = nullptr;
        // A number too large for the type comes back as ULONG_MAX and fails the range test;
        // anything after the digits leaves *end nonzero.
        const unsigned long value = std::strtoul(port.c_str(), &end, 10);
        if (colon <= 4 || group.empty() || port.empty() || *end != '\0' || value == 0 || value > 65535) {
            throw std::invalid_argument("\"" + text + "\": expected udp:GROUP:PORT");
        }
        return std::make_unique<UdpMulticastBus>(text, network, group, static_cast<uint16_t>(value));
    }
    // The prefix is 10 characters long, so a text without an interface name falls through to the
    // last error.
    if (text.rfind("socketcan:", 0) == 0 && text.size() > 10) {
        // IFNAMSIZ includes the terminating zero, so a name may have at most 15 characters.
        if (text.size() - 10 >= IFNAMSIZ) throw std::invalid_argument("\"" + text + "\": interface name too long");
        return std::make_unique<SocketCanBus>(text, network, text.substr(10));
    }
    throw std::invalid_argument("\"" + text + "\": expected udp:GROUP:PORT or socketcan:IFACE");
}

#else  // live buses are Linux only

// These bodies let the class link on other systems, where no socket is ever opened and no thread
// started.
void LiveBus::open() {
    throw std::runtime_error(description_ + ": live buses are available on Linux only");
}
void LiveBus::start(SimulatedBus&) {}
void LiveBus::stop() {}
bool LiveBus::ownDatagram(const void*, size_t) const {
    return false;
}
bool LiveBus::sendDatagram(const std::vector<uint8_t>&) {
    return false;
}
bool LiveBus::send(const BusFrame&) {
    return false;
}
void LiveBus::receiveLoop(SimulatedBus*) {}

// The text is not parsed here, so even a malformed one gives std::runtime_error instead of
// std::invalid_argument.
std::unique_ptr<LiveBus> makeLiveBus(const std::string& text, int32_t) {
    throw std::runtime_error("--bus " + text + ": live buses are available on Linux only");
}

#endif

}  // namespace qvhost
