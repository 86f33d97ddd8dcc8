#pragma once
// Shared by the message codecs of this module (client_message.cpp, server_message.cpp); never
// included from outside src/protocol.
//
// `MessageTable` is the one list of a message variant's kinds: one row per variant alternative with
// its wire kind and its channel. Encoding, decoding, `wire_kind` and `channel_of` all read it, and it
// is checked at compile time to name every alternative once and every wire kind once.

#include "protocol/client_message.h"
#include "protocol/serialize.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvale::protocol {

enum class Channel : std::uint8_t { unreliable = 0, reliable = 1 };

template <class T, auto Kind, Channel Lane>
struct MessageRow {
    using type = T;
    static constexpr std::uint8_t kind = static_cast<std::uint8_t>(Kind);
    static constexpr Channel channel = Lane;
};

template <class Body, class... Rows>
struct MessageTable {
    // The row of alternative T: its wire kind and channel.
    template <class T>
    static constexpr std::uint8_t kind_of() {
        std::uint8_t kind = 0;
        (void)((std::is_same_v<T, typename Rows::type> ? (kind = Rows::kind, true) : false) || ...);
        return kind;
    }
    template <class T>
    static constexpr Channel channel_of() {
        Channel channel = Channel::reliable;
        (void)((std::is_same_v<T, typename Rows::type> ? (channel = Rows::channel, true) : false) || ...);
        return channel;
    }

    static std::uint8_t kind(const Body& body) {
        return std::visit([](const auto& m) { return kind_of<std::decay_t<decltype(m)>>(); }, body);
    }
    static Channel channel(const Body& body) {
        return std::visit([](const auto& m) { return channel_of<std::decay_t<decltype(m)>>(); }, body);
    }

    // The kind byte, then the alternative's fields.
    static void write(const Body& body, net_state::NetWriter& writer) {
        std::visit(
            [&](const auto& m) {
                writer.write_u8(kind_of<std::decay_t<decltype(m)>>());
                write_record(m, writer);
            },
            body);
    }
    // The alternative of wire kind `kind`; false when no row has that kind.
    static bool read(std::uint8_t kind, ReadStream& s, Body& body) {
        return ((kind == Rows::kind ? (read_row<Rows>(s, body), true) : false) || ...);
    }

private:
    template <class Row>
    static void read_row(ReadStream& s, Body& body) {
        typename Row::type m{};
        serialize(s, m);
        if (s.ok()) body = std::move(m);
    }

    template <class T>
    static constexpr int rows_of() {
        return (int(std::is_same_v<T, typename Rows::type>) + ...);
    }
    static constexpr bool each_alternative_once() {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return ((rows_of<std::variant_alternative_t<I, Body>>() == 1) && ...);
        }(std::make_index_sequence<std::variant_size_v<Body>>{});
    }
    static constexpr bool each_kind_once() {
        constexpr std::array<std::uint8_t, sizeof...(Rows)> kinds{Rows::kind...};
        for (std::size_t i = 0; i < kinds.size(); ++i)
            for (std::size_t j = i + 1; j < kinds.size(); ++j)
                if (kinds[i] == kinds[j]) return false;
        return true;
    }
    static_assert(sizeof...(Rows) == std::variant_size_v<Body>, "one row per alternative");
    static_assert(each_alternative_once(), "every alternative has its row");
    static_assert(each_kind_once(), "no wire kind comes twice");
};

// Records both directions carry.

template <class Stream>
void serialize(Stream& s, ChatChannel& channel) {
    s.kind(channel, ChatChannel::System, "channel");
}

template <class Stream>
void serialize(Stream& s, SnapshotAck& ack) {
    s.u32(ack.newest);
    s.u32(ack.mask);
    s.u8(ack.delay);
}

// u32 NetId, u8 module index and a byte list: at least 9 bytes.
template <class Stream>
void serialize(Stream& s, MoverState& state) {
    s.u32(state.id);
    s.u8(state.module);
    s.byte_list(state.bytes);
}
inline constexpr std::size_t mover_state_min_bytes = 9;

// u32 count, then each entry.
template <class Stream>
void serialize(Stream& s, std::vector<MoverState>& states) {
    s.list(states, mover_state_min_bytes, [&](MoverState& state) { serialize(s, state); });
}

}  // namespace korvale::protocol
