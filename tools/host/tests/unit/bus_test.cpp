// The live buses' frame path: python-can's udp_multicast datagrams both
// ways, and the naming of nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "bus/bus.h"
#include "bus/live_bus.h"
#include "nodes/node.h"

namespace qvhost {
namespace {

// Reads two hex digits per byte, so "cd0123" gives CD 01 23. The test i + 1 < size leaves out a
// single digit at the end instead of reading past the string, and std::stoul throws on a pair that
// doesn't start with a number.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Ties the bit-rate switch to fd, so a classic frame never asks for it and an FD frame from here
// has it set. Fields without a parameter, such as network, sender, remote and error, keep the
// defaults of BusFrame.
BusFrame frameOf(int64_t timestampUs, uint32_t id, bool extended, bool fd, std::vector<uint8_t> data) {
    BusFrame f;
    f.timestampUs = timestampUs;
    f.id = id;
    f.extended = extended;
    f.fd = fd;
    f.bitrateSwitch = fd;
    f.data.assign(data.begin(), data.end());
    return f;
}

// Counts up from 0, so a byte that is lost, doubled or moved shows in a comparison: range(64) is
// 00 to 3F. From 256 bytes on the values repeat, because each is cut to 8 bits.
std::vector<uint8_t> range(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Datagrams as python-can 4.1's pack_message packs these messages (msgpack
// 1.0.3): a standard frame, an extended one without data, an FD frame of 64
// bytes with bit-rate switch (the integer widths differ among them).
struct PackCase {
    const char* name;
    BusFrame frame;
    const char* hex;
};

// The timestamps go from microseconds to seconds in a 64-bit float: 500000 becomes 0.5, packed as
// cb 3fe0000000000000, and 12250000 becomes 12.25, packed as cb 4028800000000000. The identifiers
// take the smallest integer form that holds them: 0x123 is cd with two bytes, 0x1ABCDEF0 is ce
// with four.
TEST(UdpFrame, PacksAsPythonCanDoes) {
    const PackCase cases[] = {
        {"standard", frameOf(1797461515053088, 0x123, false, false, {1, 2, 3, 4}),
         "8ba974696d657374616d70cb41dac8c582c365cbae6172626974726174696f6e5f6964cd0123ae69735f657874656e6465645f6964"
         "c2af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a3646c6304a464617461"
         "c40401020304a569735f6664c2ae626974726174655f737769746368c2b56572726f725f73746174655f696e64696361746f72c2"},
        {"extended, empty", frameOf(500000, 0x1ABCDEF0, true, false, {}),
         "8ba974696d657374616d70cb3fe0000000000000ae6172626974726174696f6e5f6964ce1abcdef0ae69735f657874656e6465645f"
         "6964c3af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a3646c6300a46461"
         "7461c400a569735f6664c2ae626974726174655f737769746368c2b56572726f725f73746174655f696e64696361746f72c2"},
        {"fd 64", frameOf(12250000, 0x7FF, false, true, range(64)),
         "8ba974696d657374616d70cb4028800000000000ae6172626974726174696f6e5f6964cd07ffae69735f657874656e6465645f6964"
         "c2af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a3646c6340a464617461"
         "c440000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031"
         "32333435363738393a3b3c3d3e3fa569735f6664c3ae626974726174655f737769746368c3b56572726f725f73746174655f696e64"
         "696361746f72c2"},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> packed = packUdpFrame(c.frame);
        // Compares the whole datagram, so the order of the keys and the width of each integer
        // count too, not only the values a msgpack reader would see.
        EXPECT_EQ(packed, fromHex(c.hex));
        // And back: what python-can sends reaches the nodes as it was.
        const auto back = unpackUdpFrame(packed.data(), packed.size());
        // Must stop the test here: the lines below dereference the optional, which is undefined
        // when it is empty. The timestamp is not among the fields compared on the way back.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->id, c.frame.id);
        EXPECT_EQ(back->extended, c.frame.extended);
        EXPECT_EQ(back->fd, c.frame.fd);
        EXPECT_EQ(back->bitrateSwitch, c.frame.bitrateSwitch);
        EXPECT_EQ(back->data, c.frame.data);
    }
}

TEST(UdpFrame, ReadsOverWhatIsNoFrame) {
    // Serves as the base of two bad datagrams. Its last byte is the value of
    // error_state_indicator, so cutting it leaves a key without a value, while the 0xC0 added in
    // the other is a complete nil after a complete map.
    const std::vector<uint8_t> good = packUdpFrame(frameOf(0, 0x123, false, false, {1, 2}));
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                                                 // empty
        {0x91, 0x01},                                                       // an array
        std::vector<uint8_t>(good.begin(), good.end() - 1),                // cut short
        [&] { auto more = good; more.push_back(0xC0); return more; }(),    // more after the map
        fromHex("82ae6172626974726174696f6e5f6964cd0800ae69735f657874656e6465645f6964c2"),  // 0x800, standard
        fromHex("81a3646c6304"),                                            // no identifier
    };
    // The empty vector may hand over a null pointer with length 0, so the decoder has to go by the
    // length before it reads a byte. The identifier 0x800 is refused because a standard one has 11
    // bits, 0x7FF at most.
    for (const auto& datagram : bad) EXPECT_FALSE(unpackUdpFrame(datagram.data(), datagram.size()).has_value());
}

// A msgpack map as python-can's pack_message writes it, with some fields
// replaced or added: each value given as its msgpack bytes.
using Field = std::pair<std::string, std::vector<uint8_t>>;

// Builds a msgpack bin value: the marker C4, one length byte, then the content counting up from
// A0. binOf(2) is C4 02 A0 A1. The single length byte limits n to 255.
std::vector<uint8_t> binOf(size_t n) {
    std::vector<uint8_t> v = {0xC4, static_cast<uint8_t>(n)};
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(0xA0 + i));
    return v;
}

// Starts from a valid classic frame (identifier 0x123, two data bytes), applies the changes, then
// leaves out the keys in `without`. Nothing is kept consistent for the caller: whoever replaces
// "data" with another length must replace "dlc" as well, or the datagram is bad for a second
// reason and the case no longer tests what it names.
std::vector<uint8_t> datagram(const std::vector<Field>& changes, const std::vector<std::string>& without = {}) {
    const std::vector<uint8_t> no = {0xC2};
    std::vector<Field> fields = {
        {"timestamp", fromHex("cb0000000000000000")}, {"arbitration_id", fromHex("cd0123")},
        {"is_extended_id", no}, {"is_remote_frame", no}, {"is_error_frame", no}, {"channel", {0xC0}},
        {"dlc", {0x02}}, {"data", binOf(2)}, {"is_fd", no}, {"bitrate_switch", no}, {"error_state_indicator", no},
    };
    for (const Field& change : changes) {
        // A known key is replaced where it stands, so the field order stays that of the full map;
        // an unknown one, such as "note", goes to the end and raises the entry count.
        auto at = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.first == change.first; });
        if (at == fields.end()) fields.push_back(change);
        else at->second = change.second;
    }
    std::vector<uint8_t> bytes;
    size_t count = 0;
    for (const auto& [key, value] : fields) {
        if (std::find(without.begin(), without.end(), key) != without.end()) continue;
        ++count;
        // The short string form keeps the length in the low five bits, so a key may have up to 31
        // characters. The longest here, error_state_indicator, has 21 and gives B5.
        bytes.push_back(static_cast<uint8_t>(0xA0 | key.size()));
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    // The map's first byte holds the number of entries, known only after the loop has skipped the
    // fields left out. The short form has four bits for it, 15 entries at most: the 11 default
    // fields give 8B, one added key gives 8C.
    bytes.insert(bytes.begin(), static_cast<uint8_t>(0x80 | count));
    return bytes;
}

// The frame a datagram gives, as text; empty when it gives none.
std::string frameText(const std::vector<uint8_t>& bytes) {
    const std::optional<BusFrame> f = unpackUdpFrame(bytes.data(), bytes.size());
    // An empty text can't be mistaken for a frame, since the text of a frame starts with its
    // identifier.
    if (!f) return "";
    char id[16];
    std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(f->id));
    std::string text = id;
    // The marks are added in a fixed order that the expected texts must follow: x, remote, error,
    // fd, brs, esi, then the length. An FD frame of 64 bytes with error state thus reads "123 fd
    // esi len=64".
    if (f->extended) text += "x";
    if (f->remote) text += " remote";
    if (f->error) text += " error";
    if (f->fd) text += " fd";
    if (f->bitrateSwitch) text += " brs";
    if (f->errorState) text += " esi";
    text += " len=" + std::to_string(f->data.size());
    return text;
}

// What a datagram gives the nodes: python-can's frames as python-can reads
// them (remote requests without data), and nothing for a datagram that is
// no CAN or CAN FD frame or has a field of a type python-can does not write.
TEST(UdpFrame, DatagramsAreCheckedAsCanFrames) {
    // The msgpack booleans true and false. A flag has to be one of these: the cases below that
    // give a flag as the integer 1 expect no frame.
    const std::vector<uint8_t> yes = {0xC3}, no = {0xC2};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* frame;  // "" for none
    };
    // Each bad case should break one rule only. The float identifier is 291.0, equal to 0x123, so
    // only its type can refuse it; ce20000000 is 2^29, one above the largest extended identifier.
    // CAN FD knows the lengths 0 to 8, 12, 16, 20, 24, 32, 48 and 64, hence 7 and 12 pass while 9
    // and 15 don't. A remote request may have a dlc that differs from its data length, but no dlc
    // outside 0 to 8.
    const Case cases[] = {
        // Sent by python-can 4.1's udp_multicast bus (captured off the wire).
        {"python-can remote request, dlc 4",
         fromHex("8ba974696d657374616d70cb0000000000000000ae6172626974726174696f6e5f6964cd0123ae69735f657874656e6465"
                 "645f6964c2af69735f72656d6f74655f6672616d65c3ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a364"
                 "6c6304a464617461c400a569735f6664c2ae626974726174655f737769746368c2b56572726f725f73746174655f696e64"
                 "696361746f72c2"),
         "123 remote len=0"},
        {"python-can FD frame of 12 with bit-rate switch",
         fromHex("8ba974696d657374616d70cb0000000000000000ae6172626974726174696f6e5f6964cd07ffae69735f657874656e6465"
                 "645f6964c2af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a364"
                 "6c630ca464617461c40c000102030405060708090a0ba569735f6664c3ae626974726174655f737769746368c3b5657272"
                 "6f725f73746174655f696e64696361746f72c2"),
         "7FF fd brs len=12"},
        {"python-can error frame",
         fromHex("8ba974696d657374616d70cb0000000000000000ae6172626974726174696f6e5f696404ae69735f657874656e6465645f"
                 "6964c3af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c3a76368616e6e656cc0a3646c63"
                 "00a464617461c400a569735f6664c2ae626974726174655f737769746368c2b56572726f725f73746174655f696e646963"
                 "61746f72c2"),
         "4x error len=0"},
        {"classic of 2", datagram({}), "123 len=2"},
        {"channel named", datagram({{"channel", {0xA4, 'c', 'a', 'n', '0'}}}), "123 len=2"},
        {"FD of 64 with error state", datagram({{"is_fd", yes}, {"error_state_indicator", yes}, {"dlc", {0x40}},
                                                {"data", binOf(64)}}), "123 fd esi len=64"},
        {"FD of 7", datagram({{"is_fd", yes}, {"dlc", {0x07}}, {"data", binOf(7)}}), "123 fd len=7"},
        // Remote requests: no data, whatever the datagram carries.
        {"remote with data bytes", datagram({{"is_remote_frame", yes}}), "123 remote len=0"},
        {"remote of dlc 8", datagram({{"is_remote_frame", yes}, {"dlc", {0x08}}, {"data", binOf(0)}}),
         "123 remote len=0"},
        {"remote of dlc 9", datagram({{"is_remote_frame", yes}, {"dlc", {0x09}}, {"data", binOf(0)}}), ""},
        {"remote of dlc -1", datagram({{"is_remote_frame", yes}, {"dlc", {0xFF}}, {"data", binOf(0)}}), ""},
        {"remote FD", datagram({{"is_remote_frame", yes}, {"is_fd", yes}, {"dlc", {0x00}}, {"data", binOf(0)}}), ""},
        {"remote error frame", datagram({{"is_remote_frame", yes}, {"is_error_frame", yes}}), ""},
        // Lengths no frame has.
        {"FD of 9", datagram({{"is_fd", yes}, {"dlc", {0x09}}, {"data", binOf(9)}}), ""},
        {"FD of 15", datagram({{"is_fd", yes}, {"dlc", {0x0F}}, {"data", binOf(15)}}), ""},
        {"classic of 9", datagram({{"dlc", {0x09}}, {"data", binOf(9)}}), ""},
        {"classic of 64", datagram({{"dlc", {0x40}}, {"data", binOf(64)}}), ""},
        {"FD of 65", datagram({{"is_fd", yes}, {"dlc", {0x41}}, {"data", binOf(65)}}), ""},
        {"dlc not the data's length", datagram({{"dlc", {0x03}}}), ""},
        {"bit-rate switch on a classic frame", datagram({{"bitrate_switch", yes}}), ""},
        {"error state on a classic frame", datagram({{"error_state_indicator", yes}}), ""},
        // Fields of a type python-can does not write.
        {"data as an integer", datagram({{"data", {0x02}}}), ""},
        {"data as text", datagram({{"data", {0xA2, 'a', 'b'}}}), ""},
        {"data nil", datagram({{"data", {0xC0}}, {"dlc", {0x00}}}), ""},
        {"flag as an integer", datagram({{"is_extended_id", {0x01}}}), ""},
        {"remote flag as an integer", datagram({{"is_remote_frame", {0x01}}}), ""},
        {"identifier as text", datagram({{"arbitration_id", {0xA3, '2', '9', '1'}}}), ""},
        {"identifier as a float", datagram({{"arbitration_id", fromHex("cb4072300000000000")}}), ""},
        {"identifier negative", datagram({{"arbitration_id", {0xFF}}}), ""},
        {"identifier above 29 bits", datagram({{"arbitration_id", fromHex("ce20000000")}, {"is_extended_id", yes}}), ""},
        {"dlc as bin", datagram({{"dlc", binOf(1)}}), ""},
        {"timestamp as text", datagram({{"timestamp", {0xA1, '0'}}}), ""},
        {"channel as a map", datagram({{"channel", {0x80}}}), ""},
        // Fields left out: what python-can's Message takes for them (an
        // identifier is extended unless said otherwise).
        {"no extended flag", datagram({}, {"is_extended_id"}), "123x len=2"},
        {"no dlc", datagram({}, {"dlc"}), "123 len=2"},
        {"no data, no dlc", datagram({}, {"data", "dlc"}), "123 len=0"},
        {"no data, dlc 2", datagram({}, {"data"}), ""},
        {"no identifier", datagram({}, {"arbitration_id"}), ""},
        // A key python-can does not write is read over.
        {"another key", datagram({{"note", {0xA2, 'h', 'i'}}}), "123 len=2"},
    };
    // Goes on after a mismatch, so one run names every case that differs.
    for (const Case& c : cases) EXPECT_EQ(frameText(c.bytes), c.frame) << c.name;
}

#if defined(__linux__)
// A live bus on a UDP socket of its own (127.0.0.1, unicast) with the
// multicast bus's frame coding: what it receives, and what it drops.
class LoopbackUdpBus final : public LiveBus {
public:
    // The 2 is the network number that the receive test expects on each posted frame; it comes
    // from the bus, as a datagram carries none.
    LoopbackUdpBus() : LiveBus("udp:loopback", 2) {}
    // Asks the system for the port it picked at the bind, so it gives a usable number only after
    // open(). The address holds the port in network byte order, hence ntohs.
    uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

protected:
    // Leaves the port at 0, which lets the system choose a free one, so test runs at the same time
    // don't compete for a fixed number. On failure it names the step in `what` and returns -1.
    int openSocket(std::string& what) override {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            what = "socket";
            // Reached with a descriptor when only the bind failed; without the close that
            // descriptor would leak.
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }
    // Both directions use the functions the UdpFrame tests check, so the receive test runs the
    // same datagram checks behind a real socket.
    std::vector<uint8_t> encode(const BusFrame& frame) const override { return packUdpFrame(frame); }
    std::optional<BusFrame> decode(const uint8_t* data, size_t length) const override {
        return unpackUdpFrame(data, length);
    }
};

TEST(LiveBusReceive, DatagramsThatAreNoFrameAreDroppedAndCounted) {
    LoopbackUdpBus live;
    // The socket must be open before live.port() is read below, and the bus must exist before
    // start() is given it as the place to post to.
    live.open();
    SimulatedBus bus;
    live.start(bus);
    const std::vector<uint8_t> yes = {0xC3};
    // Good and bad datagrams alternate, and the last one is good: 0x456 arrives only if receiving
    // goes on after the bad ones. The first, third and last give frames, the other four are
    // dropped.
    const std::vector<std::vector<uint8_t>> datagrams = {
        datagram({}),
        datagram({{"is_fd", yes}, {"dlc", {0x09}}, {"data", binOf(9)}}),  // no FD frame has 9 bytes
        datagram({{"is_remote_frame", yes}, {"dlc", {0x04}}, {"data", binOf(0)}}),
        datagram({{"data", {0x02}}}),                                       // data as an integer
        {0x01, 0x02, 0x03},                                                 // no msgpack map
        datagram({{"dlc", {0x40}}, {"data", binOf(64)}}),                   // classic of 64
        datagram({{"arbitration_id", fromHex("cd0456")}}),
    };
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(live.port());
    // A datagram goes out whole or not at all, so a return value other than its size means it was
    // not sent, and the counts below could not be reached.
    for (const auto& d : datagrams) {
        ASSERT_EQ(::sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(d.size()));
    }
    ::close(out);
    // Every datagram is either posted or counted: wait until all are (the
    // bound only keeps a lost datagram from hanging the test).
    std::vector<BusFrame> posted;
    // The 7 is the number of datagrams above and has to change with that list. The bound allows at
    // least 60 seconds in steps of a millisecond; the usual end is the sum of both counters
    // reaching 7.
    for (int i = 0; i < 60000 && live.receivedFrames() + live.droppedDatagrams() < 7; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the live bus before the queue is emptied and the counters are compared, so that these
    // checks look at a finished state.
    live.stop();
    bus.take(posted);
    EXPECT_EQ(live.droppedDatagrams(), 4);
    EXPECT_EQ(live.receivedFrames(), 3);
    // Guards the indexing below, which would read past the vector if a frame were missing.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].id, 0x123u);
    EXPECT_EQ(posted[0].data.size(), 2u);
    EXPECT_TRUE(posted[1].remote);
    EXPECT_TRUE(posted[1].data.empty());
    EXPECT_EQ(posted[2].id, 0x456u);
    for (const BusFrame& f : posted) {
        EXPECT_EQ(f.network, 2);
        EXPECT_EQ(f.sender, BusFrame::kFromLiveBus);
    }
    EXPECT_FALSE(live.failed()) << live.failure();
}
#endif

TEST(LiveBusText, AcceptsGroupsAndInterfaces) {
#if defined(__linux__)
    // The refused texts in turn: no port, an empty group, a port above 65535, an unknown scheme
    // and an empty interface name.
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("udp::43113", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1:70000", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("tcp:239.1.1.1:1", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("socketcan:", 0), std::invalid_argument);
    // An IPv6 group without brackets has colons of its own: the eight parts up to 6173 are the
    // address, and what follows the last colon is the port.
    EXPECT_EQ(makeLiveBus("udp:ff15:7079:7468:6f6e:6465:6d6f:6d63:6173:43113", 3)->network(), 3);
    EXPECT_EQ(makeLiveBus("udp:[ff15::1]:43113", 0)->description(), "udp:[ff15::1]:43113");
    EXPECT_NO_THROW(makeLiveBus("socketcan:vcan0", 0));
    // A group that is no address is named when the bus opens.
    auto notAnAddress = makeLiveBus("udp:nowhere:43113", 0);
    // A bad text throws invalid_argument when the bus is made, a failed opening throws
    // runtime_error. Neither type derives from the other, so this check can't pass on the wrong
    // one.
    EXPECT_THROW(notAnAddress->open(), std::runtime_error);
#else
    // Live buses are Linux only: refused by name elsewhere.
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1:43113", 0), std::runtime_error);
#endif
}

TEST(NodeNames, FromFileNamesUnlessGiven) {
    // Each entry is a given name, or an empty one, and a path. Without a name the file name
    // counts, less its directory and extension. A name already taken gets a number per base name
    // in list order: the three ecu files become ecu, ecu#2 and ecu#3, and tester.so becomes
    // tester#2 because an earlier node was given "tester".
    const auto nodeFiles = nameNodes({{"", "/a/ecu.so"}, {"", "b/ecu.so"}, {"tester", "t.so"}, {"", "ecu.so"}, {"", "tester.so"}});
    std::vector<std::string> names;
    for (const NodeFile& s : nodeFiles) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ecu", "ecu#2", "tester", "ecu#3", "tester#2"}));
}

TEST(DbcBaudrate, NetworkAttributeThenDefault) {
    const std::string path = testing::TempDir() + "baudrate.dbc";
    auto write = [&](const char* text) {
        // The unnamed stream replaces the old content and closes at the end of this statement, so
        // the text is on file before dbcBaudrate opens it.
        std::ofstream(path, std::ios::binary) << text;
    };
    // Holds both a default of 250000 and a value of 500000 set for the network; the set value has
    // to win. The 1000000 is only the upper end of the attribute's range.
    write("BA_DEF_  \"Baudrate\" INT 0 1000000;\nBA_DEF_DEF_ \"Baudrate\" 250000;\nBA_ \"Baudrate\" 500000;\n");
    EXPECT_EQ(dbcBaudrate(path), 500000);
    write("BA_DEF_  \"Baudrate\" INT 0 1000000;\nBA_DEF_DEF_ \"Baudrate\" 250000;\n");
    EXPECT_EQ(dbcBaudrate(path), 250000);
    // Another attribute alone gives no baud rate, and the result for that is 0, not an exception.
    write("BA_ \"BusType\" \"CAN\";\n");
    EXPECT_EQ(dbcBaudrate(path), 0);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qvhost
