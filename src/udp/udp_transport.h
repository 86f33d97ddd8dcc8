#pragma once
// The UDP client transport: a `Transport` to a remote game server, reached with a pass.
//
// Under it run the netcode client (connection set-up, encryption, keep-alives, time-outs) and the
// channel layer (channel 1 reliable and in order, channel 0 unreliable, long messages in slices), on
// one non-blocking UDP socket. Channel-layer packets travel framed inside netcode payloads (see
// framing.h); only datagrams from exactly the pass's first address are read.
//
// Timing, all polled from the caller's frame, never blocking:
//   receive  reads at most 10,000 datagrams, moves the channel layer and the netcode client on by the
//            time since the last receive (at most 1 s a call) and lets the netcode client send its own
//            packets (requests, responses, keep-alives). The first datagram leaves here.
//   send     queues on the channel layer, also while connecting (the Hello goes before the handshake
//            and waits for it); channel 0 is unreliable, any other channel reliable. A reliable
//            message that would take its channel over 1,048,576 bytes ends the link.
//   update   sends nothing until connected; then at once in a frame after a send, otherwise every
//            100 ms, what the channel layer writes within its 60,000-byte budget.
// Dropping a connected transport flushes once and sends three disconnect packets; one that never
// connected sends nothing.
//
// Texts: "The pass to the server makes no sense: {}." (with "it ends too soon", "it is of another
// version" or "Unknown ip address type"), "The pass to the server says no server.", "The network
// can't be used: {}." from `connect`; "No server answers at {}. Is it running, and does its firewall
// let it through?" before the first connection and "The connection to the server was lost." after it.

#include "base/result.h"
#include "platform/net/net.h"
#include "platform/netcode/channel.h"
#include "platform/netcode/client.h"
#include "udp/framing.h"
#include "udp/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvale::udp {

struct Clocks {
    // Seconds on a monotonic scale; none: the steady clock.
    std::function<double()> monotonic = {};
    // Seconds since 1970-01-01 00:00 UTC; none: the system clock.
    std::function<double()> wall = {};
};

// A transport that has started connecting to the pass's first address, or the sentence telling why
// none could be made. No datagram leaves before the first receive.
Result<std::unique_ptr<Transport>> connect(std::span<const std::uint8_t> pass, Clocks clocks = {});

class UdpTransport final : public Transport {
public:
    UdpTransport(net::UdpSocket socket, netcode::ConnectToken token, net::Endpoint server, Clocks clocks);
    ~UdpTransport() override;

    std::vector<Bytes> receive() override;
    void send(std::uint8_t channel, Bytes bytes) override;
    bool is_open() const override;
    void update() override;
    std::chrono::nanoseconds silence() const override;
    std::string failure_text() const override;

private:
    void take_datagram(std::span<const std::uint8_t> datagram);

    netcode::ChannelLayer channels_;
    std::function<double()> monotonic_;
    double last_receive_ = 0;  // monotonic seconds
    FlushRule flush_rule_;
    double silence_ = 0;  // seconds since the last datagram from the server
    net::Endpoint server_;
    net::UdpSocket socket_;
    std::unique_ptr<netcode::Client> client_;
    double client_time_ = 0;  // the netcode client's clock: the wall clock at the start, then moved on
    bool has_connected_ = false;
};

}  // namespace korvale::udp
