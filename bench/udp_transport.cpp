// The UDP transport on loopback.
//
// BM_UdpTransport delivers messages from a transport made by `udp::connect` to the test server's host
// link (64 and 1,200 bytes unreliable, 1,200 bytes reliable), a batch a frame on the real clocks;
// BM_PlainUdp sends datagrams of the same sizes between two sockets with nothing around them. Both
// report messages and bytes delivered per second.
// BM_SealPacket and BM_OpenPacket time one netcode payload packet of 1,200 bytes.
// BM_UdpBusyScene runs the network host's busy scene (64 moving actors, two clients, 20 s of frames on
// a driven clock) over UDP and reports the bytes per player per second at the host's socket beside
// those of the game messages inside them, against the 12,500 B/s goal.

#include "support/busy_scene.h"

#include "platform/netcode/connect_token.h"
#include "platform/netcode/packet.h"
#include "tests/support/netcode_server.h"
#include "udp/udp_transport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace korvale {
namespace {

using test_netcode::NetcodeHostTransport;

constexpr double wall_start = 1'700'000'000.0;

std::size_t batch_of(std::size_t size) {
    return size <= 64 ? 256 : 32;
}

// A client connected to the test server's host link on the real clocks.
struct Connected {
    std::unique_ptr<NetcodeHostTransport> host;
    std::unique_ptr<Transport> client;
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;

    bool start() {
        Result<std::unique_ptr<NetcodeHostTransport>> started =
            NetcodeHostTransport::start(net::Family::ipv4);
        if (!started) return false;
        host = std::move(started).value();
        const auto now = static_cast<std::uint64_t>(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        Result<std::unique_ptr<Transport>> made = udp::connect(netcode::write_connect_token(
            host->server().mint({.create_time = now, .lifetime_seconds = 600, .timeout_seconds = 60})));
        if (!made) return false;
        client = std::move(made).value();
        bool connected = false;
        for (int i = 0; i < 5000 && !(connected && client->silence().count() > 0); ++i) {
            pump();
            connected = connected || host->connection_in(0).has_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return connected;
    }

    void pump() {
        (void)client->receive();
        for (const HostEvent& e : host->events()) {
            if (const auto* m = std::get_if<host_event::Message>(&e)) {
                ++messages;
                bytes += m->bytes.size();
            }
        }
        host->update([](std::uint64_t) { return true; });
        client->update();
    }
};

void BM_UdpTransport(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto channel = static_cast<std::uint8_t>(state.range(1));
    Connected line;
    if (!line.start()) {
        state.SkipWithError("no connection to the test server");
        return;
    }
    const Bytes message(size, 0x5A);
    line.messages = line.bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch_of(size); ++i) line.client->send(channel, message);
        line.pump();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(line.messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(line.bytes));
    state.counters["delivered_share"] =
        static_cast<double>(line.messages) / static_cast<double>(state.iterations() * batch_of(size));
}
BENCHMARK(BM_UdpTransport)->Args({64, 0})->Args({1200, 0})->Args({1200, 1})->ArgNames({"bytes", "reliable"});

void BM_PlainUdp(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Result<net::UdpSocket> from = net::UdpSocket::bind(net::Endpoint::loopback(net::Family::ipv4, 0));
    Result<net::UdpSocket> to = net::UdpSocket::bind(net::Endpoint::loopback(net::Family::ipv4, 0));
    if (!from || !to) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const net::Endpoint destination = to->local_endpoint().value();
    const Bytes datagram(size, 0x5A);
    std::array<std::uint8_t, 1401> buffer{};
    std::uint64_t messages = 0, bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch_of(size); ++i) (void)from->send(datagram, destination);
        for (;;) {
            Result<std::optional<net::Datagram>> got = to->receive(buffer);
            if (!got || !got.value()) break;
            ++messages;
            bytes += got.value()->size;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlainUdp)->Arg(64)->Arg(1200)->ArgNames({"bytes"});

const netcode::Key& bench_key() {
    static const netcode::Key key = netcode::Key::random();
    return key;
}

void BM_SealPacket(benchmark::State& state) {
    const netcode::Packet packet = netcode::PayloadPacket{Bytes(1200, 0x5A)};
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        Result<Bytes> sealed =
            netcode::write_packet(packet, sequence++, test_netcode::test_protocol_id, bench_key());
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(BM_SealPacket);

void BM_OpenPacket(benchmark::State& state) {
    constexpr std::size_t count = 4096;  // each opens once under a replay window
    std::vector<Bytes> sealed;
    for (std::uint64_t s = 0; s < count; ++s) {
        sealed.push_back(netcode::write_packet(netcode::PayloadPacket{Bytes(1200, 0x5A)}, s,
                                               test_netcode::test_protocol_id, bench_key())
                             .value());
    }
    auto replay = std::make_unique<netcode::ReplayWindow>();
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == count) {
            state.PauseTiming();
            replay = std::make_unique<netcode::ReplayWindow>();
            next = 0;
            state.ResumeTiming();
        }
        Result<netcode::ReadPacket> opened =
            netcode::read_packet(sealed[next++], {.protocol_id = test_netcode::test_protocol_id,
                                                  .key = bench_key(),
                                                  .allowed = {netcode::PacketType::payload},
                                                  .replay = *replay});
        if (!opened) state.SkipWithError(opened.error().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenPacket);

// The busy scene with the host behind the test server's link and two clients over UDP, on a clock the
// frames move.
struct UdpPlay {
    double now = 0.0;  // seconds of play
    std::vector<busy_scene::Circler*> circlers;
    NetcodeHostTransport* server = nullptr;  // owned by the host
    std::optional<Host> host;
    std::vector<std::unique_ptr<Transport>> clients;
    std::vector<std::uint64_t> ids;

    bool start() {
        Result<std::unique_ptr<NetcodeHostTransport>> started =
            NetcodeHostTransport::start(net::Family::ipv4, [this] { return wall_start + now; });
        if (!started) return false;
        server = started.value().get();
        host.emplace(Host::make(busy_scene::make_world(circlers), std::move(started).value(), 0, false));
        for (std::uint64_t c = 1; c <= 2; ++c) {
            const Bytes pass =
                netcode::write_connect_token(server->server().mint({.client_id = c,
                                                                    .create_time = std::uint64_t(wall_start),
                                                                    .lifetime_seconds = 600,
                                                                    .timeout_seconds = 60}));
            Result<std::unique_ptr<Transport>> made = udp::connect(
                pass, {.monotonic = [this] { return now; }, .wall = [this] { return wall_start + now; }});
            if (!made) return false;
            clients.push_back(std::move(made).value());
        }
        for (int i = 0; i < 600 && host->clients.size() < 2; ++i) frames(1);
        if (host->clients.size() < 2) return false;
        for (const auto& [id, client] : host->clients) ids.push_back(id);
        for (std::size_t c = 0; c < ids.size(); ++c) host->joined(ids[c], static_cast<std::uint32_t>(c));
        return true;
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            now += busy_scene::frame;
            busy_scene::move_actors(circlers, host->now());
            host->handle_clients(busy_scene::frame, 60);
            for (const auto& client : clients) {
                (void)busy_scene::drain(*client);
                client->update();
            }
        }
    }
};

void BM_UdpBusyScene(benchmark::State& state) {
    double datagram_rate = 0.0, message_rate = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        UdpPlay play;
        if (!play.start()) {
            state.SkipWithError("the clients never connected");
            return;
        }
        std::vector<NetcodeHostTransport::Traffic> before;
        for (const std::uint64_t id : play.ids) before.push_back(play.server->traffic(id));
        state.ResumeTiming();
        play.frames(busy_scene::play_frames);
        state.PauseTiming();
        double datagrams = 0.0, messages = 0.0;
        for (std::size_t c = 0; c < play.ids.size(); ++c) {
            const NetcodeHostTransport::Traffic after = play.server->traffic(play.ids[c]);
            datagrams += static_cast<double>(after.datagram_bytes - before[c].datagram_bytes);
            messages += static_cast<double>(after.message_bytes - before[c].message_bytes);
        }
        const double seconds = busy_scene::play_frames * busy_scene::frame;
        datagram_rate = datagrams / static_cast<double>(play.ids.size()) / seconds;
        message_rate = messages / static_cast<double>(play.ids.size()) / seconds;
        state.ResumeTiming();
    }
    state.counters["socket_bytes_per_player_s"] = datagram_rate;
    state.counters["message_bytes_per_player_s"] = message_rate;
    state.counters["goal_bytes_s"] = busy_scene::goal_bytes_per_second;
}
BENCHMARK(BM_UdpBusyScene)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace korvale
