#pragma once
// A UDP transport made by `udp::connect` with a pass from the test server, joined to the server's host
// link on loopback, optionally through a lossy relay, on clocks the test moves. A frame is the game's
// order of calls: the client receives, the host takes its events and updates, the client updates.
// Each frame moves both clocks by its dt whatever the real time, so a slow machine only makes more
// frames; datagrams on loopback are read in the frame after the one that sent them, or a later one.

#include "platform/netcode/connect_token.h"
#include "tests/support/netcode_server.h"
#include "tests/udp/udp_relay.h"
#include "udp/udp_transport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace korvale::test {

inline constexpr double wall_start = 1'700'000'000.0;

class UdpLine {
public:
    // Starts the server (and the relay, when given conditions); `failed` tells why either did not.
    explicit UdpLine(net::Family family = net::Family::ipv4, std::optional<RelayConditions> relayed = {},
                     test_netcode::ServerSettings settings = {}) {
        Result<std::unique_ptr<test_netcode::NetcodeHostTransport>> started =
            test_netcode::NetcodeHostTransport::start(
                family, [this] { return wall; }, std::move(settings));
        if (!started) {
            failed = started.error();
            return;
        }
        host = std::move(started).value();
        if (relayed) {
            Result<UdpRelay> r = UdpRelay::start(family, host->address(), *relayed, 0x5EED'0001);
            if (!r) {
                failed = r.error();
                return;
            }
            relay.emplace(std::move(r).value());
        }
    }

    // A pass from the server (through the relay when there is one), with long times unless told.
    Bytes pass(test_netcode::PassOptions options = {.lifetime_seconds = 600, .timeout_seconds = 60}) const {
        if (options.create_time == 0) options.create_time = static_cast<std::uint64_t>(wall_start);
        if (options.addresses.empty() && relay) options.addresses = {relay->address(), host->address()};
        return netcode::write_connect_token(host->server().mint(options));
    }

    Result<std::unique_ptr<Transport>> connect(std::span<const std::uint8_t> pass_bytes) {
        return udp::connect(
            pass_bytes, udp::Clocks{.monotonic = [this] { return mono; }, .wall = [this] { return wall; }});
    }
    void start_client(test_netcode::PassOptions options = {.lifetime_seconds = 600, .timeout_seconds = 60}) {
        Result<std::unique_ptr<Transport>> made = connect(pass(options));
        if (made)
            client = std::move(made).value();
        else
            failed = made.error();
    }

    void frame(double dt = 0.01) {
        mono += dt;
        wall += dt;
        if (client) {
            for (Bytes& m : client->receive()) client_got.push_back(std::move(m));
        }
        if (relay) relay->pump(wall);
        if (host_runs) {
            for (HostEvent& e : host->events()) take(std::move(e));
            if (host_sends) host_sends(*this);
            host->update([](std::uint64_t) { return true; });
        }
        if (relay) relay->pump(wall);
        if (client) client->update();
    }

    // Frames until `done` holds, at most `frames` of them; whether it came to hold. Each frame waits
    // a moment of real time too, so that the loopback datagrams are there.
    bool run_until(const std::function<bool()>& done, int frames, double dt = 0.01) {
        for (int i = 0; i < frames && !done(); ++i) {
            frame(dt);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }

    bool connected() const { return !connections.empty(); }
    // The newest connection the host was told of.
    std::uint64_t connection() const { return connections.back(); }

    std::optional<std::string> failed;
    double mono = 10.0;
    double wall = wall_start;
    std::unique_ptr<test_netcode::NetcodeHostTransport> host;
    std::optional<UdpRelay> relay;
    std::unique_ptr<Transport> client;
    bool host_runs = true;
    // Called in each frame the host runs, between its events and its update.
    std::function<void(UdpLine&)> host_sends = {};

    std::vector<Bytes> client_got;
    std::vector<Bytes> host_got;
    std::vector<std::uint64_t> connections;
    std::vector<std::uint64_t> disconnections;

private:
    void take(HostEvent e) {
        if (auto* c = std::get_if<host_event::Connected>(&e)) connections.push_back(c->connection);
        if (auto* m = std::get_if<host_event::Message>(&e)) host_got.push_back(std::move(m->bytes));
        if (auto* d = std::get_if<host_event::Disconnected>(&e)) disconnections.push_back(d->connection);
    }
};

}  // namespace korvale::test
