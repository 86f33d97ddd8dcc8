#pragma once
// A minimal netcode 1.02 game server for tests: it mints passes with a test key and serves clients as
// the standard says. It never runs in the game.
//
// `NetcodeServer` knows no socket and no clock: a test hands it datagrams with their source and the
// time (seconds since 1970, the scale of the pass's times), moves it on with `update`, and carries
// what `take_outgoing` answers wherever it likes, so a test can drop, delay or reorder any packet.
// `LoopbackNetcodeServer` puts one on a loopback UDP socket.
//
// A request is served only when all of these hold, in this order (else it is ignored and
// `last_refusal` says why): it reads as a request of this protocol; the pass has not expired; its
// private data opens with the server's key; the server's address is among the pass's; no client is
// connected from the request's address or with the pass's client id; the pass was not used before
// from another address. Then a full server answers with a denial; otherwise the request's address gets
// the pass's keys and a challenge. A response whose challenge token opens takes a free slot (or is
// denied when none is left) and is answered with a keep-alive. Connected clients get a keep-alive
// whenever 0.1 s passed without a packet to them, a keep-alive before each payload until they have
// sent one themselves, and lose their slot after the pass's time-out without a packet, on their
// disconnect packet, or on `disconnect`, which sends them three disconnect packets.
//
// The user data of a minted pass carries a test identity: u8 name length and the name, u8 look length
// and the look, the account id u64 and the character id u64, zeros after them.
//
// `NetcodeHostTransport` is the server as a host's link: each slot's client speaks the channel layer
// with the UDP transport's settings inside netcode payloads framed as the UDP transport frames them,
// so a `Host` runs over real UDP behind it.

#include "base/result.h"
#include "platform/net/net.h"
#include "platform/netcode/channel.h"
#include "platform/netcode/connect_token.h"
#include "platform/netcode/packet.h"
#include "udp/transport.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

namespace korvale::test_netcode {

using netcode::Bytes;

struct TestIdentity {
    std::string name;
    std::string look;
    std::uint64_t account_id = 0;
    std::uint64_t character_id = 0;
    bool operator==(const TestIdentity&) const = default;
};

// The name and look together may take at most 238 bytes (a programmer error beyond).
std::array<std::uint8_t, netcode::user_data_bytes> write_identity(const TestIdentity& identity);
// Errors: "it ends too soon".
Result<TestIdentity> read_identity(const std::array<std::uint8_t, netcode::user_data_bytes>& user_data);

inline constexpr std::uint64_t test_protocol_id = 0x4B56'0001'7E57'0102ull;
// The key the test account service shares with the test servers.
netcode::Key test_private_key();

struct ServerSettings {
    net::Endpoint address = {};  // the address passes must name
    std::uint64_t protocol_id = test_protocol_id;
    netcode::Key private_key = test_private_key();
    std::uint32_t max_clients = 4;
};

struct PassOptions {
    std::uint64_t client_id = 1;
    TestIdentity identity = {};
    std::uint64_t create_time = 0;  // seconds since 1970
    std::uint64_t lifetime_seconds = 30;
    std::int32_t timeout_seconds = 5;
    // The addresses in the pass and its private data; none: the server's own.
    std::vector<net::Endpoint> addresses = {};
    std::optional<std::uint64_t> protocol_id = {};  // none: the server's
    std::optional<netcode::Key> private_key = {};   // none: the server's
};

struct Outgoing {
    net::Endpoint to = {};
    Bytes bytes = {};
};

class NetcodeServer {
public:
    explicit NetcodeServer(ServerSettings settings);

    const ServerSettings& settings() const { return settings_; }
    // A pass for this server with fresh random keys and nonce.
    netcode::ConnectToken mint(const PassOptions& options) const;

    void receive(std::span<const std::uint8_t> datagram, const net::Endpoint& from, double time);
    void update(double time);
    // Sends a payload to the client in a slot. Errors: "no client in slot {}" and the packet writer's.
    Status send_payload(std::size_t slot, std::span<const std::uint8_t> payload);
    // Sends the slot's client three disconnect packets and frees the slot.
    void disconnect(std::size_t slot);

    std::vector<Outgoing> take_outgoing();
    // The payloads a slot's client sent since the last call (at most 256 wait).
    std::vector<Bytes> take_payloads(std::size_t slot);

    std::optional<std::size_t> slot_of(const net::Endpoint& address) const;
    // The address of the client in a slot.
    std::optional<net::Endpoint> address_of(std::size_t slot) const;
    // The user data of the pass the slot's client joined with.
    std::optional<std::array<std::uint8_t, netcode::user_data_bytes>> user_data(std::size_t slot) const;
    std::size_t connected_count() const;
    std::optional<TestIdentity> identity(std::size_t slot) const;
    std::optional<std::uint64_t> client_id(std::size_t slot) const;
    bool is_confirmed(std::size_t slot) const;
    // Why the last datagram was ignored; empty when it was served.
    const std::string& last_refusal() const { return last_refusal_; }

private:
    // One address the server holds keys for: a client between request and response, or in a slot.
    struct Peer {
        net::Endpoint address;
        std::uint64_t client_id = 0;
        netcode::Key client_to_server_key;
        netcode::Key server_to_client_key;
        std::int32_t timeout_seconds = 0;
        std::array<std::uint8_t, netcode::user_data_bytes> user_data = {};
        std::uint64_t sequence = 0;
        netcode::ReplayWindow replay;
        double last_receive = 0;
        double last_send = 0;
        std::optional<std::size_t> slot;
        bool confirmed = false;
        std::deque<Bytes> payloads;
    };
    // A pass seen in a request: its private data's tag and the address it came from.
    struct UsedPass {
        std::array<std::uint8_t, netcode::mac_bytes> tag;
        net::Endpoint address;
        std::uint64_t expire_time = 0;
    };

    void take_request(const netcode::RequestPacket& request, const net::Endpoint& from);
    void take_sealed(std::span<const std::uint8_t> datagram, Peer& peer);
    void take_response(const netcode::ResponsePacket& response, Peer& peer);
    Peer* find(const net::Endpoint& address);
    Peer* in_slot(std::size_t slot);
    const Peer* in_slot(std::size_t slot) const;
    std::optional<std::size_t> free_slot() const;
    bool client_id_connected(std::uint64_t client_id) const;
    void send(Peer& peer, const netcode::Packet& packet);
    void send_keep_alive(Peer& peer);
    void refuse(std::string why) { last_refusal_ = std::move(why); }

    ServerSettings settings_;
    netcode::Key challenge_key_ = netcode::Key::random();
    std::uint64_t challenge_sequence_ = 0;
    std::uint64_t global_sequence_ = 0;  // of denials, which go before an address has keys
    double time_ = 0;
    std::vector<Peer> peers_;
    std::vector<UsedPass> used_passes_;
    std::vector<Outgoing> outgoing_;
    std::string last_refusal_;
};

// A NetcodeServer on a UDP socket bound to a loopback address with a port the system picks.
class LoopbackNetcodeServer {
public:
    static Result<LoopbackNetcodeServer> start(net::Family family, ServerSettings settings = {});

    NetcodeServer& server() { return server_; }
    const NetcodeServer& server() const { return server_; }
    const net::Endpoint& address() const { return server_.settings().address; }
    // Reads every waiting datagram, updates the server at `time` and sends what it answers.
    Status pump(double time);
    // The two halves of `pump`: hands the server every waiting datagram; updates it and sends.
    Status read(double time);
    Status flush(double time);
    // Bytes of datagrams sent to an address, as they left the socket.
    std::uint64_t bytes_sent_to(const net::Endpoint& address) const;
    // Any bytes from the server's socket, past the server: what a forger at its address could send.
    Status send_raw(std::span<const std::uint8_t> bytes, const net::Endpoint& to) { return socket_.send(bytes, to); }

private:
    LoopbackNetcodeServer(net::UdpSocket socket, NetcodeServer server)
        : socket_(std::move(socket)), server_(std::move(server)) {}
    net::UdpSocket socket_;
    NetcodeServer server_;
    std::vector<std::pair<net::Endpoint, std::uint64_t>> sent_bytes_;
};

// The test server as a host's link. Connection ids count up from 1 and are never reused. `events`
// reads the socket and reports the slots that filled (Connected), the messages of the channel layer,
// reliable ones first (Message), and the slots that emptied: the client's disconnect, its time-out,
// or a reliable channel over its memory limit (Disconnected). `update` writes every connection's
// channel packets into payloads and sends them with the server's keep-alives. `identity` is the pass's
// test identity, or an unreadable pass when its user data does not read. `disconnect` sends the three
// disconnect packets and reports Disconnected at the next `events`. Any channel but 0 is reliable.
class NetcodeHostTransport final : public HostTransport {
public:
    // Seconds since 1970, the scale of the passes' times.
    using Clock = std::function<double()>;

    // Without a clock the server reads the system clock.
    static Result<std::unique_ptr<NetcodeHostTransport>> start(net::Family family, Clock clock = {},
                                                                ServerSettings settings = {});

    NetcodeServer& server() { return loopback_.server(); }
    LoopbackNetcodeServer& loopback() { return loopback_; }
    const net::Endpoint& address() const { return loopback_.address(); }

    std::vector<HostEvent> events() override;
    void send(std::uint64_t connection, std::uint8_t channel, Bytes bytes) override;
    std::optional<PeerIdentity> identity(std::uint64_t connection) const override;
    void disconnect(std::uint64_t connection) override;
    void update(const std::function<bool(std::uint64_t)>& due) override;

    // What went to one connection: the datagrams at the socket (netcode and channel overhead in) and
    // the messages inside them.
    struct Traffic {
        std::uint64_t datagram_bytes = 0;
        std::uint64_t message_bytes = 0;
    };
    Traffic traffic(std::uint64_t connection) const;
    // The connection of the client in a slot, while it is there.
    std::optional<std::uint64_t> connection_in(std::size_t slot) const;

private:
    struct Connection {
        std::size_t slot = 0;
        net::Endpoint address;
        PeerIdentity identity;
        netcode::ChannelLayer channels;
        bool open = true;
        std::uint64_t message_bytes = 0;
    };

    NetcodeHostTransport(LoopbackNetcodeServer loopback, Clock clock);
    void notice_slots(std::vector<HostEvent>& events);
    void close(std::uint64_t id, Connection& c, std::vector<HostEvent>& events);

    LoopbackNetcodeServer loopback_;
    Clock clock_;
    double last_events_ = 0;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Connection> connections_;
    std::vector<HostEvent> pending_;  // Disconnected events of the host's own disconnects
};

}  // namespace korvale::test_netcode
