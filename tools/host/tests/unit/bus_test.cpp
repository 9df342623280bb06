// The live buses' frame path: python-can's udp_multicast datagrams both
// ways, and the naming of nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/live_bus.h"
#include "nodes/node.h"

namespace qvhost {
namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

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
        EXPECT_EQ(packed, fromHex(c.hex));
        // And back: what python-can sends reaches the nodes as it was.
        const auto back = unpackUdpFrame(packed.data(), packed.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->id, c.frame.id);
        EXPECT_EQ(back->extended, c.frame.extended);
        EXPECT_EQ(back->fd, c.frame.fd);
        EXPECT_EQ(back->bitrateSwitch, c.frame.bitrateSwitch);
        EXPECT_EQ(back->data, c.frame.data);
    }
}

TEST(UdpFrame, ReadsOverWhatIsNoFrame) {
    const std::vector<uint8_t> good = packUdpFrame(frameOf(0, 0x123, false, false, {1, 2}));
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                                           // empty
        {0x91, 0x01},                                                 // an array
        std::vector<uint8_t>(good.begin(), good.end() - 1),          // cut short
        fromHex("81ae6172626974726174696f6e5f6964cd0800"),            // 0x800 without the extended flag
        fromHex("81a3646c6304"),                                      // no identifier
    };
    for (const auto& datagram : bad) EXPECT_FALSE(unpackUdpFrame(datagram.data(), datagram.size()).has_value());
    // A remote request: no data, its length from dlc.
    const std::vector<uint8_t> request =
        fromHex("83ae6172626974726174696f6e5f696412af69735f72656d6f74655f6672616d65c3a3646c6303");
    const auto remote = unpackUdpFrame(request.data(), request.size());
    ASSERT_TRUE(remote.has_value());
    EXPECT_TRUE(remote->remote);
    EXPECT_EQ(remote->data.size(), 3u);
}

TEST(LiveBusText, AcceptsGroupsAndInterfaces) {
#if defined(__linux__)
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("udp::43113", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1:70000", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("tcp:239.1.1.1:1", 0), std::invalid_argument);
    EXPECT_THROW(makeLiveBus("socketcan:", 0), std::invalid_argument);
    EXPECT_EQ(makeLiveBus("udp:ff15:7079:7468:6f6e:6465:6d6f:6d63:6173:43113", 3)->network(), 3);
    EXPECT_EQ(makeLiveBus("udp:[ff15::1]:43113", 0)->description(), "udp:[ff15::1]:43113");
    EXPECT_NO_THROW(makeLiveBus("socketcan:vcan0", 0));
    // A group that is no address is named when the bus opens.
    auto notAnAddress = makeLiveBus("udp:nowhere:43113", 0);
    EXPECT_THROW(notAnAddress->open(), std::runtime_error);
#else
    // Live buses are Linux only: refused by name elsewhere.
    EXPECT_THROW(makeLiveBus("udp:239.1.1.1:43113", 0), std::runtime_error);
#endif
}

TEST(NodeNames, FromFileNamesUnlessGiven) {
    const auto nodeFiles = nameNodes({{"", "/a/ecu.so"}, {"", "b/ecu.so"}, {"tester", "t.so"}, {"", "ecu.so"}, {"", "tester.so"}});
    std::vector<std::string> names;
    for (const NodeFile& s : nodeFiles) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ecu", "ecu#2", "tester", "ecu#3", "tester#2"}));
}

TEST(DbcBaudrate, NetworkAttributeThenDefault) {
    const std::string path = testing::TempDir() + "baudrate.dbc";
    auto write = [&](const char* text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    write("BA_DEF_  \"Baudrate\" INT 0 1000000;\nBA_DEF_DEF_ \"Baudrate\" 250000;\nBA_ \"Baudrate\" 500000;\n");
    EXPECT_EQ(dbcBaudrate(path), 500000);
    write("BA_DEF_  \"Baudrate\" INT 0 1000000;\nBA_DEF_DEF_ \"Baudrate\" 250000;\n");
    EXPECT_EQ(dbcBaudrate(path), 250000);
    write("BA_ \"BusType\" \"CAN\";\n");
    EXPECT_EQ(dbcBaudrate(path), 0);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qvhost
