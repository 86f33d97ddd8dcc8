#include "udp/udp_transport.h"

#include "udp/channel_settings.h"
#include "udp/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace korvale::udp {
namespace {

std::function<double()> steady_seconds() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

std::function<double()> system_seconds() {
    return [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
}

FlushRule::Instant instant_of(double seconds) {
    return FlushRule::Instant(
        std::chrono::duration_cast<FlushRule::Instant::duration>(std::chrono::duration<double>(seconds)));
}

net::Endpoint endpoint_of(const PassAddress& a) {
    if (a.kind == AddressKind::ipv4)
        return net::Endpoint::ipv4({a.address[0], a.address[1], a.address[2], a.address[3]}, a.port);
    return net::Endpoint::ipv6(a.address, a.port);
}

// The pass as the netcode client takes it; the keys move into `Key`s, which wipe themselves.
netcode::ConnectToken token_of(const Pass& pass) {
    netcode::ConnectToken token;
    token.client_id = pass.client_id;
    token.protocol_id = pass.protocol_id;
    token.create_time = pass.create_time;
    token.expire_time = pass.expire_time;
    token.nonce = pass.nonce;
    token.private_data = pass.private_data;
    token.timeout_seconds = pass.timeout_seconds;
    for (const PassAddress& a : pass.addresses) {
        if (a.kind == AddressKind::none) {
            token.addresses.emplace_back();
        } else {
            token.addresses.emplace_back(endpoint_of(a));
        }
    }
    token.client_to_server_key = netcode::Key(pass.client_to_server_key);
    token.server_to_client_key = netcode::Key(pass.server_to_client_key);
    return token;
}

// Non-zero channels other than the reliable one are taken as reliable.
std::uint8_t channel_of(std::uint8_t channel) {
    return channel == channel::unreliable ? channel::unreliable : channel::reliable;
}

}  // namespace

Result<std::unique_ptr<Transport>> connect(std::span<const std::uint8_t> pass_bytes, Clocks clocks) {
    Result<ServerPass> read = read_server_pass(pass_bytes);
    if (!read) return read.take_error();
    const net::Endpoint server = endpoint_of(read->server);
    // A socket of the server's family; one made before a failure closes as the result drops it.
    Result<net::UdpSocket> socket = net::UdpSocket::open(server.family);
    if (!socket) return Error{fmt::format("The network can't be used: {}.", socket.error())};
    return std::unique_ptr<Transport>(std::make_unique<UdpTransport>(
        std::move(socket).value(), token_of(read->pass), server, std::move(clocks)));
}

UdpTransport::UdpTransport(net::UdpSocket socket, netcode::ConnectToken token, net::Endpoint server,
                           Clocks clocks)
    : channels_(channel_settings()),
      monotonic_(clocks.monotonic ? std::move(clocks.monotonic) : steady_seconds()),
      last_receive_(monotonic_()),
      flush_rule_(instant_of(last_receive_)),
      server_(server),
      socket_(std::move(socket)) {
    const std::function<double()> wall = clocks.wall ? std::move(clocks.wall) : system_seconds();
    client_time_ = std::max(wall(), 0.0);
    client_ = std::make_unique<netcode::Client>(std::move(token), client_time_);
}

UdpTransport::~UdpTransport() {
    if (!client_->is_connected()) return;
    update();
    for (const Bytes& packet : client_->disconnect()) (void)socket_.send(packet, client_->server_address());
}

std::vector<Bytes> UdpTransport::receive() {
    const double now = monotonic_();
    const double dt =
        std::clamp(now - last_receive_, 0.0, std::chrono::duration<double>(max_receive_step).count());
    last_receive_ = now;
    channels_.advance(dt);
    silence_ += dt;

    std::array<std::uint8_t, datagram_buffer_bytes> buffer{};
    for (std::size_t i = 0; i < max_datagrams_per_receive; ++i) {
        Result<std::optional<net::Datagram>> got = socket_.receive(buffer);
        if (!got) continue;  // a receive error says nothing of the server: read on
        if (!got.value()) break;
        const net::Datagram& d = *got.value();
        if (!is_datagram_read(d.size) || d.source != server_) continue;
        silence_ = 0;
        take_datagram(std::span(buffer).first(d.size));
    }

    std::vector<Bytes> messages;
    if (channels_.state() != netcode::ChannelState::disconnected) {
        for (const std::uint8_t c : {channel::reliable, channel::unreliable}) {
            for (Bytes& m : channels_.receive(c)) messages.push_back(std::move(m));
        }
    }

    client_time_ += dt;
    if (std::optional<Bytes> packet = client_->update(client_time_)) {
        (void)socket_.send(*packet, client_->server_address());
    }
    if (client_->is_connected() && !has_connected_) {
        has_connected_ = true;
        channels_.connect();
    }
    return messages;
}

void UdpTransport::take_datagram(std::span<const std::uint8_t> datagram) {
    client_->receive(datagram);
    // Taken at once after each datagram, so that the client's bounded queue never overflows here.
    for (const Bytes& payload : client_->take_payloads()) {
        for (const std::span<const std::uint8_t> packet : split_payload(payload)) {
            (void)channels_.read_packet(packet);  // a malformed packet changes nothing
        }
    }
}

void UdpTransport::send(std::uint8_t channel, Bytes bytes) {
    flush_rule_.note_send();
    if (channels_.state() == netcode::ChannelState::disconnected) return;
    channels_.send(channel_of(channel), bytes);
}

void UdpTransport::update() {
    const double now = monotonic_();
    if (!flush_rule_.take(client_->is_connected(), instant_of(now))) return;
    const Payloads framed = pack_payloads(channels_.write_packets());
    for (const Bytes& payload : framed.payloads) {
        Result<Bytes> packet = client_->write_payload(payload);
        if (packet) (void)socket_.send(packet.value(), client_->server_address());
    }
}

bool UdpTransport::is_open() const {
    return (client_->is_connecting() || client_->is_connected()) &&
           channels_.state() != netcode::ChannelState::disconnected;
}

std::chrono::nanoseconds UdpTransport::silence() const {
    if (!has_connected_) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(silence_));
}

std::string UdpTransport::failure_text() const {
    if (has_connected_) return "The connection to the server was lost.";
    return fmt::format("No server answers at {}. Is it running, and does its firewall let it through?",
                       net::to_text(server_));
}

}  // namespace korvale::udp
