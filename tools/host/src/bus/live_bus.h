// bus/: the simulated bus that joins a measurement's nodes, and the live buses it reaches.
//
// Live buses: a datagram socket joined to a network, a thread that
// receives from it and posts to the simulated bus, and a send that never
// drops a frame silently. The UDP multicast bus (python-can's udp_multicast
// wire format) and the SocketCAN bus share this path and differ only in
// the socket they open and how a frame is encoded. Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"

namespace qvhost {

class LiveBus {
public:
    LiveBus(std::string description, int32_t network) : description_(std::move(description)), network_(network) {}
    virtual ~LiveBus();
    LiveBus(const LiveBus&) = delete;
    LiveBus& operator=(const LiveBus&) = delete;

    const std::string& description() const { return description_; }
    int32_t network() const { return network_; }
    // Opens the socket; throws std::runtime_error naming the bus.
    void open();
    // Receives on a thread of its own until stop(); frames go to `bus`.
    void start(SimulatedBus& bus);
    void stop();
    // Sends one frame; false (and failed() from then on) when it could not.
    bool send(const BusFrame& frame);
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    std::string failure() const;
    long sentFrames() const { return sent_.load(); }
    long receivedFrames() const { return received_.load(); }
    // Datagrams received that were no frame of this bus (not python-can's
    // message map, a field of the wrong type, a length no CAN or CAN FD
    // frame has): dropped, and counted here.
    long droppedDatagrams() const { return dropped_.load(); }

protected:
    // The socket of this kind, bound and joined; -1 with errno set.
    virtual int openSocket(std::string& what) = 0;
    // The datagram of a frame, and the frame of a datagram (none: not a
    // frame of this bus, read over). `from` is the sender's address.
    virtual std::vector<uint8_t> encode(const BusFrame& frame) const = 0;
    virtual std::optional<BusFrame> decode(const uint8_t* data, size_t length) const = 0;
    // Whether a datagram from `from` is one this bus sent itself (multicast
    // loops back): read over.
    virtual bool ownDatagram(const void* from, size_t fromLength) const;
    // The socket frames are sent from (by default the receiving one).
    virtual int sendSocket() const { return fd_; }
    virtual bool sendDatagram(const std::vector<uint8_t>& datagram);
    void fail(const std::string& what);
    int fd_ = -1;

private:
    void receiveLoop(SimulatedBus* bus);

    std::string description_;
    int32_t network_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex failureMutex_;
    std::string failure_;
    std::atomic<long> sent_{0};
    std::atomic<long> received_{0};
    std::atomic<long> dropped_{0};
};

// "udp:GROUP:PORT" or "socketcan:IFACE" for `network`; throws
// std::invalid_argument for a malformed text, std::runtime_error where
// live buses are not available (Windows).
std::unique_ptr<LiveBus> makeLiveBus(const std::string& text, int32_t network);

// python-can's udp_multicast datagram: a msgpack map of the message's
// fields, packed as its msgpack.packb(use_bin_type=True) packs them.
// unpackUdpFrame gives none for a datagram that is no CAN or CAN FD frame;
// a remote request comes without data, its dlc not kept.
std::vector<uint8_t> packUdpFrame(const BusFrame& frame);
std::optional<BusFrame> unpackUdpFrame(const uint8_t* data, size_t length);

}  // namespace qvhost
