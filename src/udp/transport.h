#pragma once
// The two ends of every link between a client and a host.
//
// The game never touches a socket: the client side calls a `Transport`, the host side a
// `HostTransport`, and the link decides how bytes travel (UDP to a remote server, the simulated link
// that delays and drops, or the in-process link of a local game). Each end is owned by exactly one
// holder; dropping it closes the link. No operation takes a time: each link reads its own clock.
//
// Link failure is never an operation's result: the client polls `is_open` and `silence` and asks
// `failure_text` for the sentence to show.
//
// Channels: 1 is reliable and in order, 0 unreliable. Every operation runs on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvale {

using Bytes = std::vector<std::uint8_t>;

namespace channel {
constexpr std::uint8_t unreliable = 0;
constexpr std::uint8_t reliable = 1;
}  // namespace channel

class Transport {
public:
    virtual ~Transport() = default;

    // Every whole message that arrived since the last call, in delivery order (channels not told).
    virtual std::vector<Bytes> receive() = 0;
    // Hands one message to the link, which takes the bytes.
    virtual void send(std::uint8_t channel, Bytes bytes) = 0;
    // False once the link has failed or closed. A link still setting itself up is open and keeps
    // what it is sent until it can deliver it, so a message sent right after connecting is not lost.
    virtual bool is_open() const = 0;
    // Pushes out what `send` was given since the last push; once a frame after the client's work.
    virtual void update() = 0;
    // How long the host has not been heard from; zero for a link that cannot tell.
    virtual std::chrono::nanoseconds silence() const = 0;
    // The sentence shown to the player when the link has failed.
    virtual std::string failure_text() const = 0;
};

namespace host_event {
struct Connected {
    std::uint64_t connection = 0;
    bool operator==(const Connected&) const = default;
};
struct Message {
    Bytes bytes;
    std::uint64_t connection = 0;
    bool operator==(const Message&) const = default;
};
struct Disconnected {
    std::uint64_t connection = 0;
    bool operator==(const Disconnected&) const = default;
};
}  // namespace host_event

using HostEvent = std::variant<host_event::Connected, host_event::Message, host_event::Disconnected>;

// What a link knows of who is at the other end of a connection: the account pass it joined with, read
// or not readable. A connection without a pass (a local player) has no identity at all.
struct PassIdentity {
    std::string name;
    std::string look;
    std::uint64_t account_id = 0;
    std::uint64_t character_id = 0;
    bool operator==(const PassIdentity&) const = default;
};
struct UnreadablePass {
    bool operator==(const UnreadablePass&) const = default;
};
using PeerIdentity = std::variant<PassIdentity, UnreadablePass>;

class HostTransport {
public:
    virtual ~HostTransport() = default;

    // Every event since the last call, in order.
    virtual std::vector<HostEvent> events() = 0;
    // One message to one connection.
    virtual void send(std::uint64_t connection, std::uint8_t channel, Bytes bytes) = 0;
    virtual std::optional<PeerIdentity> identity(std::uint64_t connection) const = 0;
    // Ends one connection.
    virtual void disconnect(std::uint64_t connection) = 0;
    // Once at the end of the host's frame; `due` tells whether a connection was due for sending in it.
    virtual void update(const std::function<bool(std::uint64_t)>& due) = 0;
};

}  // namespace korvale
