#include "game/snapshot/snapshot.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/client_message.h"
#include "protocol/delta.h"
#include "protocol/serialize.h"

#include <bit>

#include <fmt/format.h>

namespace korvale::snapshot {

namespace {

template <class Stream>
void serialize(Stream& s, ByteSnapshotEntry& e) {
    s.leb128_u32(e.id);
    s.kind(e.kind, ByteSnapshotEntry::Kind::removed, "entity kind");
    if (!s.ok()) return;
    switch (e.kind) {
        case ByteSnapshotEntry::Kind::added:
            s.text(e.class_name);
            s.leb128_bytes(e.bytes);
            break;
        case ByteSnapshotEntry::Kind::changed:
            s.leb128_u32(e.length);
            s.leb128_bytes(e.bytes);
            break;
        case ByteSnapshotEntry::Kind::removed:
            break;
    }
}

template <class Stream>
void serialize(Stream& s, ByteSnapshot& b) {
    s.u32(b.number);
    s.optional(b.distance, [&](std::uint32_t& distance) { s.leb128_u32(distance); });
    std::uint32_t count = static_cast<std::uint32_t>(b.entries.size());
    s.leb128_u32(count);
    if constexpr (Stream::reading) {
        // Every entry takes at least two bytes (its id and kind).
        if (s.ok() && count > s.remaining()) s.fail(Error{fmt::format("{} entities can't fit", count)});
        if (s.ok()) b.entries.reserve(count);
        for (std::uint32_t i = 0; i < count && s.ok(); ++i) serialize(s, b.entries.emplace_back());
    } else {
        for (ByteSnapshotEntry& e : b.entries) serialize(s, e);
    }
}

template <class Stream>
void serialize(Stream& s, ActorState::Seat& seat) {
    s.u32(seat.vehicle);
    s.u8(seat.seat);
    float time = seat.pose_kind == 1 ? 0.0f : seat.time;  // kind 1 sends no time
    s.f32(time);
    if constexpr (Stream::reading) seat.time = time;
    s.choice4(seat.pose_kind);
}

template <class Stream>
void serialize(Stream& s, ActorState& a) {
    // Every module state takes at least its 4-byte length.
    s.list(a.modules, 4, [&](std::vector<std::uint8_t>& m) { s.byte_list(m); });
    s.record(a.controls, &protocol::write_controls, &protocol::read_controls);
    s.optional(a.wielded, [&](std::string& name) { s.text(name); });
    s.optional(a.carrying, [&](std::pair<net_state::NetId, Mat4>& carrying) {
        s.u32(carrying.first);
        s.mat4(carrying.second);
    });
    s.optional(a.seat, [&](ActorState::Seat& seat) { serialize(s, seat); });
    s.optional(a.towed, [&](net_state::NetId& tower) { s.u32(tower); });
}

template <class Stream>
void serialize(Stream& s, ObjectDescription& d) {
    s.boolean(d.gone);
    s.boolean(d.carried);
    s.u32(d.item_count);
    Mat4 placement = d.carried ? Mat4(1.0f) : d.placement;  // a carried object's is the identity
    if constexpr (Stream::reading) {
        s.mat4(d.placement);
    } else {
        s.mat4(placement);
    }
}

template <class Stream>
void serialize(Stream& s, WorldValues& v) {
    s.f64(v.clock);
    s.f32(v.wind_heading);
    s.f32(v.wind_speed);
    std::uint32_t count = static_cast<std::uint32_t>(v.values.size());
    s.u32(count);
    if constexpr (Stream::reading) {
        // Every named value takes at least 8 bytes (an empty name's length and the value).
        if (s.ok() && count > s.remaining() / 8)
            s.fail(Error{fmt::format("{} named values can't fit", count)});
        if (s.ok()) v.values.reserve(count);
        for (std::uint32_t i = 0; i < count && s.ok(); ++i) {
            auto& [name, value] = v.values.emplace_back();
            s.text(name);
            s.f32(value);
        }
    } else {
        for (auto& [name, value] : v.values) {
            s.text(name);
            s.f32(value);
        }
    }
}

template <class T>
void write_to(const T& record, net_state::NetWriter& w) {
    protocol::WriteStream s(w);
    serialize(s, const_cast<T&>(record));  // the writing stream never changes the record
}

template <class T>
std::vector<std::uint8_t> write_whole(const T& record) {
    net_state::NetWriter w;
    write_to(record, w);
    return w.take_bytes();
}

// A record read from all of `bytes`: "{} bytes left over" when it ends before them.
template <class T>
Result<T> read_whole(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    protocol::ReadStream s(r);
    T record;
    serialize(s, record);
    if (Status st = s.status(); st.failed()) return std::move(*st);
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return record;
}

}  // namespace

std::vector<std::uint8_t> write_byte_snapshot(std::uint32_t number, const SnapshotTable& table,
                                              const SnapshotTable* base, std::uint32_t base_number) {
    static const SnapshotTable empty;
    const SnapshotTable& from = base ? *base : empty;
    std::vector<ByteSnapshotEntry> entries;
    for (const auto& [id, state] : table) {
        const auto old = from.find(id);
        if (old == from.end() || old->second.class_name != state.class_name) {
            entries.push_back(ByteSnapshotEntry{.id = id,
                                                .kind = ByteSnapshotEntry::Kind::added,
                                                .class_name = state.class_name,
                                                .bytes = state.bytes});
        } else if (old->second.bytes != state.bytes) {
            entries.push_back(
                ByteSnapshotEntry{.id = id,
                                  .kind = ByteSnapshotEntry::Kind::changed,
                                  .length = static_cast<std::uint32_t>(state.bytes.size()),
                                  .bytes = protocol::pack_delta(old->second.bytes, state.bytes)});
        }
    }
    for (const auto& [id, state] : from)
        if (!table.contains(id))
            entries.push_back(ByteSnapshotEntry{.id = id, .kind = ByteSnapshotEntry::Kind::removed});

    ByteSnapshot snapshot{.number = number, .entries = std::move(entries)};
    if (base) snapshot.distance = number - base_number;
    return write_whole(snapshot);
}

Result<ByteSnapshot> read_byte_snapshot(std::span<const std::uint8_t> bytes) {
    return read_whole<ByteSnapshot>(bytes);
}

Result<SnapshotTable> apply_byte_snapshot(const ByteSnapshot& snapshot, const SnapshotTable& base) {
    SnapshotTable table = base;
    for (const ByteSnapshotEntry& e : snapshot.entries) {
        switch (e.kind) {
            case ByteSnapshotEntry::Kind::added:
                table[e.id] = EntityState{e.class_name, e.bytes};
                break;
            case ByteSnapshotEntry::Kind::changed: {
                const auto at = table.find(e.id);
                if (at == table.end()) return Error{fmt::format("{} changed but isn't there", e.id)};
                auto bytes = protocol::unpack_delta(at->second.bytes, e.length, e.bytes);
                if (!bytes) return bytes.take_error();
                at->second.bytes = std::move(*bytes);
                break;
            }
            case ByteSnapshotEntry::Kind::removed:
                table.erase(e.id);
                break;
        }
    }
    return table;
}

std::vector<std::uint8_t> write_actor_state(const ActorState& state) {
    return write_whole(state);
}

Result<ActorState> read_actor_state(std::span<const std::uint8_t> bytes) {
    return read_whole<ActorState>(bytes);
}

std::vector<std::uint8_t> write_description(const ObjectDescription& description) {
    return write_whole(description);
}

Result<ObjectDescription> read_description(std::span<const std::uint8_t> bytes) {
    return read_whole<ObjectDescription>(bytes);
}

void write_values(const WorldValues& values, net_state::NetWriter& writer) {
    write_to(values, writer);
}

Result<WorldValues> read_values(std::span<const std::uint8_t> bytes) {
    return read_whole<WorldValues>(bytes);
}

}  // namespace korvale::snapshot
