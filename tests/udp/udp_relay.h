#pragma once
// A lossy relay between two loopback UDP sockets, for tests of the UDP transport under loss: the client
// sends to the relay's front socket, the relay carries each datagram to the server from its back
// socket and the server's answers back to the client, dropping, repeating, delaying and so reordering
// them by seeded draws on the test's clock (the same seeds and the same pumps give the same line).
// A pass aimed at the relay must also name the server's own address, which the server checks.
//
// It also counts what went up by netcode packet type (the low 4 bits of the first byte), before any
// loss, so a test can see a transport's disconnect packets or payloads.

#include "base/result.h"
#include "platform/net/net.h"
#include "tests/platform/netcode/channel_relay.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvale::test {

class UdpRelay {
public:
    using Bytes = std::vector<std::uint8_t>;

    static Result<UdpRelay> start(net::Family family, const net::Endpoint& server, RelayConditions conditions,
                                  std::uint64_t seed) {
        Result<net::UdpSocket> front = net::UdpSocket::bind(net::Endpoint::loopback(family, 0));
        if (!front) return front.take_error();
        Result<net::UdpSocket> back = net::UdpSocket::bind(net::Endpoint::loopback(family, 0));
        if (!back) return back.take_error();
        Result<net::Endpoint> address = front->local_endpoint();
        if (!address) return address.take_error();
        return UdpRelay(std::move(front).value(), std::move(back).value(), address.value(), server,
                        conditions, seed);
    }

    // Where the client sends.
    const net::Endpoint& address() const { return address_; }

    // Takes what arrived on both sockets at `now` and sends on what is due.
    void pump(double now) {
        while (std::optional<std::pair<std::size_t, net::Endpoint>> got = read(front_)) {
            client_ = got->second;
            const Bytes bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(got->first));
            if (!bytes.empty()) {
                ++up_types_[bytes[0] & 0x0F];
                up_type_bytes_[bytes[0] & 0x0F] += bytes.size();
            }
            up_.push(bytes, now);
        }
        while (std::optional<std::pair<std::size_t, net::Endpoint>> got = read(back_)) {
            if (got->second != server_) continue;
            down_.push(Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(got->first)),
                       now);
        }
        for (const Bytes& b : up_.take(now)) (void)back_.send(b, server_);
        for (const Bytes& b : down_.take(now)) {
            if (client_) (void)front_.send(b, *client_);
        }
    }

    // Datagrams of a netcode packet type (0 to 15) that came from the client.
    std::size_t up_count(std::uint8_t type) const { return up_types_[type & 0x0F]; }
    // Their bytes.
    std::size_t up_bytes(std::uint8_t type) const { return up_type_bytes_[type & 0x0F]; }
    const LossyRelay& up() const { return up_; }
    const LossyRelay& down() const { return down_; }

private:
    UdpRelay(net::UdpSocket front, net::UdpSocket back, net::Endpoint address, net::Endpoint server,
             RelayConditions conditions, std::uint64_t seed)
        : front_(std::move(front)),
          back_(std::move(back)),
          address_(address),
          server_(server),
          up_(conditions, seed),
          down_(conditions, seed ^ 0x9E37'79B9'7F4A'7C15ull) {}

    std::optional<std::pair<std::size_t, net::Endpoint>> read(net::UdpSocket& socket) {
        Result<std::optional<net::Datagram>> got = socket.receive(buffer_);
        if (!got || !got.value()) return std::nullopt;
        return std::pair(std::min(got.value()->size, buffer_.size()), got.value()->source);
    }

    net::UdpSocket front_;
    net::UdpSocket back_;
    net::Endpoint address_;
    net::Endpoint server_;
    std::optional<net::Endpoint> client_;
    LossyRelay up_;
    LossyRelay down_;
    std::array<std::size_t, 16> up_types_{};
    std::array<std::size_t, 16> up_type_bytes_{};
    std::array<std::uint8_t, 2048> buffer_{};
};

}  // namespace korvale::test
