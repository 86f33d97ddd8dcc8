#include "tests/support/netcode_server.h"

#include "udp/channel_settings.h"
#include "udp/framing.h"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <chrono>

namespace korvale::test_netcode {
namespace {

using namespace netcode;

constexpr std::size_t max_waiting_payloads = 256;
constexpr std::size_t max_used_passes = 1024;
constexpr std::size_t server_disconnect_packets = 3;

}  // namespace

std::array<std::uint8_t, user_data_bytes> write_identity(const TestIdentity& identity) {
    assert(identity.name.size() + identity.look.size() <= user_data_bytes - 18);
    std::array<std::uint8_t, user_data_bytes> out{};
    std::size_t at = 0;
    for (const std::string* text : {&identity.name, &identity.look}) {
        out[at++] = std::uint8_t(text->size());
        std::copy(text->begin(), text->end(), out.begin() + std::ptrdiff_t(at));
        at += text->size();
    }
    for (std::uint64_t v : {identity.account_id, identity.character_id}) {
        for (unsigned i = 0; i < 8; ++i) out[at++] = std::uint8_t(v >> (8 * i));
    }
    return out;
}

Result<TestIdentity> read_identity(const std::array<std::uint8_t, user_data_bytes>& user_data) {
    TestIdentity identity;
    std::size_t at = 0;
    for (std::string* text : {&identity.name, &identity.look}) {
        const std::size_t length = user_data[at++];
        if (at + length + 1 > user_data.size()) return Error{"it ends too soon"};
        text->assign(user_data.begin() + std::ptrdiff_t(at), user_data.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    if (at + 16 > user_data.size()) return Error{"it ends too soon"};
    for (std::uint64_t* v : {&identity.account_id, &identity.character_id}) {
        for (unsigned i = 0; i < 8; ++i) *v |= std::uint64_t(user_data[at++]) << (8 * i);
    }
    return identity;
}

Key test_private_key() {
    std::array<std::uint8_t, key_bytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(0xA0 + 3 * i);
    return Key(bytes);
}

NetcodeServer::NetcodeServer(ServerSettings settings) : settings_(std::move(settings)) {}

ConnectToken NetcodeServer::mint(const PassOptions& options) const {
    PrivateToken inner;
    inner.client_id = options.client_id;
    inner.timeout_seconds = options.timeout_seconds;
    inner.addresses = options.addresses.empty() ? std::vector{settings_.address} : options.addresses;
    inner.client_to_server_key = Key::random();
    inner.server_to_client_key = Key::random();
    inner.user_data = write_identity(options.identity);

    ConnectToken pass;
    pass.client_id = options.client_id;
    pass.protocol_id = options.protocol_id.value_or(settings_.protocol_id);
    pass.create_time = options.create_time;
    pass.expire_time = options.create_time + options.lifetime_seconds;
    randombytes_buf(pass.nonce.data(), pass.nonce.size());
    pass.private_data = seal_private_token(
        inner, {.protocol_id = pass.protocol_id, .expire_time = pass.expire_time, .nonce = pass.nonce},
        options.private_key.value_or(settings_.private_key));
    pass.timeout_seconds = options.timeout_seconds;
    for (const net::Endpoint& a : inner.addresses) pass.addresses.push_back(a);
    pass.client_to_server_key = inner.client_to_server_key;
    pass.server_to_client_key = inner.server_to_client_key;
    return pass;
}

void NetcodeServer::receive(std::span<const std::uint8_t> datagram, const net::Endpoint& from, double time) {
    time_ = std::max(time_, time);
    last_refusal_.clear();
    if (!datagram.empty() && datagram[0] == 0) {
        const Key no_key;
        ReplayWindow no_window;
        Result<ReadPacket> got = read_packet(datagram, {.protocol_id = settings_.protocol_id,
                                                        .key = no_key,
                                                        .allowed = {PacketType::request},
                                                        .replay = no_window});
        if (!got) return refuse(got.error());
        return take_request(std::get<RequestPacket>(got->packet), from);
    }
    Peer* peer = find(from);
    if (!peer) return refuse("no keys for that address");
    take_sealed(datagram, *peer);
}

void NetcodeServer::take_request(const RequestPacket& request, const net::Endpoint& from) {
    if (double(request.expire_time) <= time_) return refuse("the pass has expired");
    Result<PrivateToken> inner = open_private_token(
        request.private_token,
        {.protocol_id = request.protocol_id, .expire_time = request.expire_time, .nonce = request.nonce},
        settings_.private_key);
    if (!inner) return refuse("its private data does not open: " + inner.error());
    const auto& addresses = inner->addresses;
    if (std::find(addresses.begin(), addresses.end(), settings_.address) == addresses.end()) {
        return refuse("this server is not among the pass's addresses");
    }
    if (const Peer* p = find(from); p && p->slot) return refuse("a client at that address is connected already");
    if (client_id_connected(inner->client_id)) return refuse("a client with that id is connected already");

    UsedPass used{.tag = {}, .address = from, .expire_time = request.expire_time};
    std::copy(request.private_token.end() - mac_bytes, request.private_token.end(), used.tag.begin());
    const auto seen = std::find_if(used_passes_.begin(), used_passes_.end(),
                                   [&](const UsedPass& u) { return u.tag == used.tag; });
    if (seen != used_passes_.end() && seen->address != from) return refuse("the pass was used from another address");
    if (seen == used_passes_.end()) {
        std::erase_if(used_passes_, [&](const UsedPass& u) { return double(u.expire_time) <= time_; });
        if (used_passes_.size() >= max_used_passes) return refuse("too many passes in use");
        used_passes_.push_back(used);
    }

    if (!free_slot()) {
        const Bytes denied = write_packet(DeniedPacket{}, global_sequence_++, settings_.protocol_id,
                                          inner->server_to_client_key)
                                 .value();
        outgoing_.push_back({from, denied});
        return refuse("the server is full");
    }
    Peer* peer = find(from);
    if (!peer) peer = &peers_.emplace_back();
    peer->address = from;
    peer->client_id = inner->client_id;
    peer->client_to_server_key = inner->client_to_server_key;
    peer->server_to_client_key = inner->server_to_client_key;
    peer->timeout_seconds = inner->timeout_seconds;
    peer->user_data = inner->user_data;
    peer->last_receive = time_;

    ChallengeData challenge{.token_sequence = challenge_sequence_++, .token = {}};
    challenge.token = seal_challenge_token({.client_id = inner->client_id, .user_data = inner->user_data},
                                           challenge.token_sequence, challenge_key_);
    send(*peer, ChallengePacket{challenge});
}

void NetcodeServer::take_sealed(std::span<const std::uint8_t> datagram, Peer& peer) {
    Result<ReadPacket> got = read_packet(
        datagram, {.protocol_id = settings_.protocol_id,
                   .key = peer.client_to_server_key,
                   .allowed = {PacketType::response, PacketType::keep_alive, PacketType::payload,
                               PacketType::disconnect},
                   .replay = peer.replay});
    if (!got) return refuse(got.error());
    const PacketType type = type_of(got->packet);
    if (type == PacketType::response) return take_response(std::get<ResponsePacket>(got->packet), peer);
    if (!peer.slot) return refuse(fmt::format("a {} packet before the client is connected", packet_type_name(type)));
    peer.last_receive = time_;
    if (type == PacketType::disconnect) {
        const net::Endpoint gone = peer.address;
        std::erase_if(peers_, [&](const Peer& p) { return p.address == gone; });
        return;
    }
    peer.confirmed = true;
    if (type == PacketType::payload && peer.payloads.size() < max_waiting_payloads) {
        peer.payloads.push_back(std::move(std::get<PayloadPacket>(got->packet).data));
    }
}

void NetcodeServer::take_response(const ResponsePacket& response, Peer& peer) {
    Result<ChallengeToken> token =
        open_challenge_token(response.challenge.token, response.challenge.token_sequence, challenge_key_);
    if (!token) return refuse("its challenge token does not open");
    if (peer.slot) return refuse("a client at that address is connected already");
    if (client_id_connected(token->client_id)) return refuse("a client with that id is connected already");
    const std::optional<std::size_t> slot = free_slot();
    if (!slot) {
        send(peer, DeniedPacket{});
        return refuse("the server is full");
    }
    peer.slot = slot;
    peer.client_id = token->client_id;
    peer.user_data = token->user_data;
    peer.confirmed = false;
    peer.last_receive = time_;
    send_keep_alive(peer);
}

void NetcodeServer::update(double time) {
    time_ = std::max(time_, time);
    std::erase_if(peers_, [&](const Peer& p) {
        return p.timeout_seconds >= 0 && time_ - p.last_receive >= double(p.timeout_seconds);
    });
    for (Peer& p : peers_) {
        if (p.slot && time_ - p.last_send >= 0.1) send_keep_alive(p);
    }
}

Status NetcodeServer::send_payload(std::size_t slot, std::span<const std::uint8_t> payload) {
    Peer* peer = in_slot(slot);
    if (!peer) return Error{fmt::format("no client in slot {}", slot)};
    // Until the client has sent a packet in its slot it may not have seen a keep-alive: one goes first.
    const std::uint64_t sequence = peer->sequence + (peer->confirmed ? 0 : 1);
    Result<Bytes> bytes = write_packet(PayloadPacket{Bytes(payload.begin(), payload.end())}, sequence,
                                       settings_.protocol_id, peer->server_to_client_key);
    if (!bytes) return bytes.take_error();
    if (!peer->confirmed) send_keep_alive(*peer);
    assert(peer->sequence == sequence);
    ++peer->sequence;
    outgoing_.push_back({peer->address, std::move(bytes).value()});
    peer->last_send = time_;
    return {};
}

void NetcodeServer::disconnect(std::size_t slot) {
    if (Peer* peer = in_slot(slot)) {
        for (std::size_t i = 0; i < server_disconnect_packets; ++i) send(*peer, DisconnectPacket{});
    }
    std::erase_if(peers_, [&](const Peer& p) { return p.slot == slot; });
}

std::vector<Outgoing> NetcodeServer::take_outgoing() { return std::exchange(outgoing_, {}); }

std::vector<Bytes> NetcodeServer::take_payloads(std::size_t slot) {
    std::vector<Bytes> out;
    if (Peer* peer = in_slot(slot)) {
        out.assign(std::make_move_iterator(peer->payloads.begin()), std::make_move_iterator(peer->payloads.end()));
        peer->payloads.clear();
    }
    return out;
}

std::optional<std::size_t> NetcodeServer::slot_of(const net::Endpoint& address) const {
    for (const Peer& p : peers_) {
        if (p.address == address) return p.slot;
    }
    return std::nullopt;
}

std::optional<net::Endpoint> NetcodeServer::address_of(std::size_t slot) const {
    const Peer* p = in_slot(slot);
    return p ? std::optional(p->address) : std::nullopt;
}

std::optional<std::array<std::uint8_t, user_data_bytes>> NetcodeServer::user_data(std::size_t slot) const {
    const Peer* p = in_slot(slot);
    return p ? std::optional(p->user_data) : std::nullopt;
}

std::size_t NetcodeServer::connected_count() const {
    return std::size_t(std::count_if(peers_.begin(), peers_.end(), [](const Peer& p) { return p.slot.has_value(); }));
}

std::optional<TestIdentity> NetcodeServer::identity(std::size_t slot) const {
    const Peer* p = in_slot(slot);
    if (!p) return std::nullopt;
    Result<TestIdentity> identity = read_identity(p->user_data);
    if (!identity) return std::nullopt;
    return identity.value();
}

std::optional<std::uint64_t> NetcodeServer::client_id(std::size_t slot) const {
    const Peer* p = in_slot(slot);
    return p ? std::optional(p->client_id) : std::nullopt;
}

bool NetcodeServer::is_confirmed(std::size_t slot) const {
    const Peer* p = in_slot(slot);
    return p && p->confirmed;
}

NetcodeServer::Peer* NetcodeServer::find(const net::Endpoint& address) {
    for (Peer& p : peers_) {
        if (p.address == address) return &p;
    }
    return nullptr;
}

NetcodeServer::Peer* NetcodeServer::in_slot(std::size_t slot) {
    for (Peer& p : peers_) {
        if (p.slot == slot) return &p;
    }
    return nullptr;
}

const NetcodeServer::Peer* NetcodeServer::in_slot(std::size_t slot) const {
    return const_cast<NetcodeServer*>(this)->in_slot(slot);
}

std::optional<std::size_t> NetcodeServer::free_slot() const {
    for (std::size_t s = 0; s < settings_.max_clients; ++s) {
        if (!in_slot(s)) return s;
    }
    return std::nullopt;
}

bool NetcodeServer::client_id_connected(std::uint64_t id) const {
    return std::any_of(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.slot && p.client_id == id; });
}

void NetcodeServer::send(Peer& peer, const Packet& packet) {
    Result<Bytes> bytes = write_packet(packet, peer.sequence++, settings_.protocol_id, peer.server_to_client_key);
    assert(bytes.ok());
    outgoing_.push_back({peer.address, std::move(bytes).value()});
    peer.last_send = time_;
}

void NetcodeServer::send_keep_alive(Peer& peer) {
    send(peer, KeepAlivePacket{.client_index = std::uint32_t(peer.slot.value_or(0)),
                               .max_clients = settings_.max_clients});
}

Result<LoopbackNetcodeServer> LoopbackNetcodeServer::start(net::Family family, ServerSettings settings) {
    Result<net::UdpSocket> socket = net::UdpSocket::bind(net::Endpoint::loopback(family, 0));
    if (!socket) return socket.take_error();
    Result<net::Endpoint> address = socket->local_endpoint();
    if (!address) return address.take_error();
    settings.address = address.value();
    return LoopbackNetcodeServer(std::move(socket).value(), NetcodeServer(std::move(settings)));
}

Status LoopbackNetcodeServer::pump(double time) {
    if (Status s = read(time); s.failed()) return s;
    return flush(time);
}

Status LoopbackNetcodeServer::read(double time) {
    std::array<std::uint8_t, max_packet_bytes + 1> buffer{};
    for (;;) {
        Result<std::optional<net::Datagram>> got = socket_.receive(buffer);
        if (!got) return got.take_error();
        if (!got.value()) break;
        if (got.value()->size > max_packet_bytes) continue;
        server_.receive(std::span(buffer).first(got.value()->size), got.value()->source, time);
    }
    return {};
}

Status LoopbackNetcodeServer::flush(double time) {
    server_.update(time);
    for (const Outgoing& out : server_.take_outgoing()) {
        if (Status s = socket_.send(out.bytes, out.to); s.failed()) return s;
        auto counted = std::find_if(sent_bytes_.begin(), sent_bytes_.end(), [&](const auto& e) { return e.first == out.to; });
        if (counted == sent_bytes_.end()) counted = sent_bytes_.insert(sent_bytes_.end(), {out.to, 0});
        counted->second += out.bytes.size();
    }
    return {};
}

std::uint64_t LoopbackNetcodeServer::bytes_sent_to(const net::Endpoint& address) const {
    for (const auto& [to, bytes] : sent_bytes_) {
        if (to == address) return bytes;
    }
    return 0;
}

namespace {

double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<std::unique_ptr<NetcodeHostTransport>> NetcodeHostTransport::start(net::Family family, Clock clock,
                                                                          ServerSettings settings) {
    Result<LoopbackNetcodeServer> loopback = LoopbackNetcodeServer::start(family, std::move(settings));
    if (!loopback) return loopback.take_error();
    if (!clock) clock = system_seconds;
    return std::unique_ptr<NetcodeHostTransport>(
        new NetcodeHostTransport(std::move(loopback).value(), std::move(clock)));
}

NetcodeHostTransport::NetcodeHostTransport(LoopbackNetcodeServer loopback, Clock clock)
    : loopback_(std::move(loopback)), clock_(std::move(clock)), last_events_(clock_()) {}

std::vector<HostEvent> NetcodeHostTransport::events() {
    const double now = clock_();
    const double dt = std::max(now - last_events_, 0.0);
    last_events_ = now;
    std::vector<HostEvent> events = std::exchange(pending_, {});
    // A socket error of the loopback server leaves the datagrams where they are until the next frame.
    (void)loopback_.read(now);
    notice_slots(events);
    for (auto& [id, c] : connections_) {
        if (!c.open) continue;
        c.channels.advance(dt);
        for (const Bytes& payload : server().take_payloads(c.slot)) {
            for (const std::span<const std::uint8_t> packet : udp::split_payload(payload)) {
                (void)c.channels.read_packet(packet);
            }
        }
        if (c.channels.state() == ChannelState::disconnected) {
            server().disconnect(c.slot);
            close(id, c, events);
            continue;
        }
        for (const std::uint8_t channel : {korvale::channel::reliable, korvale::channel::unreliable}) {
            for (Bytes& m : c.channels.receive(channel)) events.emplace_back(host_event::Message{std::move(m), id});
        }
    }
    return events;
}

void NetcodeHostTransport::notice_slots(std::vector<HostEvent>& events) {
    for (auto& [id, c] : connections_) {
        if (c.open && server().address_of(c.slot) != c.address) close(id, c, events);
    }
    for (std::size_t slot = 0; slot < server().settings().max_clients; ++slot) {
        const std::optional<net::Endpoint> address = server().address_of(slot);
        if (!address || connection_in(slot)) continue;
        const std::optional<TestIdentity> known = server().identity(slot);
        PeerIdentity identity = UnreadablePass{};
        if (known) {
            identity = PassIdentity{.name = known->name,
                                    .look = known->look,
                                    .account_id = known->account_id,
                                    .character_id = known->character_id};
        }
        const std::uint64_t id = next_id_++;
        Connection& c = connections_
                            .emplace(id, Connection{.slot = slot,
                                                    .address = *address,
                                                    .identity = std::move(identity),
                                                    .channels = ChannelLayer(udp::channel_settings())})
                            .first->second;
        c.channels.connect();
        events.emplace_back(host_event::Connected{id});
    }
}

void NetcodeHostTransport::close(std::uint64_t id, Connection& c, std::vector<HostEvent>& events) {
    c.open = false;
    c.channels.disconnect();
    events.emplace_back(host_event::Disconnected{id});
}

void NetcodeHostTransport::send(std::uint64_t connection, std::uint8_t channel, Bytes bytes) {
    const auto found = connections_.find(connection);
    if (found == connections_.end() || !found->second.open) return;
    found->second.message_bytes += bytes.size();
    found->second.channels.send(channel == korvale::channel::unreliable ? korvale::channel::unreliable
                                                                        : korvale::channel::reliable,
                                bytes);
}

std::optional<PeerIdentity> NetcodeHostTransport::identity(std::uint64_t connection) const {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) return std::nullopt;
    return found->second.identity;
}

void NetcodeHostTransport::disconnect(std::uint64_t connection) {
    const auto found = connections_.find(connection);
    if (found == connections_.end() || !found->second.open) return;
    server().disconnect(found->second.slot);
    close(connection, found->second, pending_);
}

void NetcodeHostTransport::update(const std::function<bool(std::uint64_t)>&) {
    const double now = clock_();
    for (auto& [id, c] : connections_) {
        if (!c.open) continue;
        for (const Bytes& payload : udp::pack_payloads(c.channels.write_packets()).payloads) {
            (void)server().send_payload(c.slot, payload);
        }
    }
    (void)loopback_.flush(now);
}

NetcodeHostTransport::Traffic NetcodeHostTransport::traffic(std::uint64_t connection) const {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) return {};
    return {.datagram_bytes = loopback_.bytes_sent_to(found->second.address),
            .message_bytes = found->second.message_bytes};
}

std::optional<std::uint64_t> NetcodeHostTransport::connection_in(std::size_t slot) const {
    for (const auto& [id, c] : connections_) {
        if (c.open && c.slot == slot) return id;
    }
    return std::nullopt;
}

}  // namespace korvale::test_netcode
