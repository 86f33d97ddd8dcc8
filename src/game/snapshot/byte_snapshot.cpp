#include "game/snapshot/snapshot.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/client_message.h"
#include "protocol/delta.h"

#include <bit>

#include <fmt/format.h>

namespace korvale::snapshot {

namespace {

void write_entry(const ByteSnapshotEntry& e, net_state::NetWriter& w) {
    w.write_leb128_u32(e.id);
    w.write_u8(static_cast<std::uint8_t>(e.kind));
    switch (e.kind) {
        case ByteSnapshotEntry::Kind::added:
            w.write_str(e.class_name);
            w.write_leb128_bytes(e.bytes);
            break;
        case ByteSnapshotEntry::Kind::changed:
            w.write_leb128_u32(e.length);
            w.write_leb128_bytes(e.bytes);
            break;
        case ByteSnapshotEntry::Kind::removed:
            break;
    }
}

Result<ByteSnapshotEntry> read_entry(net_state::NetReader& r) {
    ByteSnapshotEntry e;
    auto id = r.read_leb128_u32();
    if (!id) return id.take_error();
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    e.id = *id;
    switch (*kind) {
        case 0: {
            e.kind = ByteSnapshotEntry::Kind::added;
            auto class_name = r.read_word_text();
            if (!class_name) return class_name.take_error();
            auto bytes = r.read_leb128_bytes();
            if (!bytes) return bytes.take_error();
            e.class_name = std::move(*class_name);
            e.bytes = std::move(*bytes);
            return e;
        }
        case 1: {
            e.kind = ByteSnapshotEntry::Kind::changed;
            auto length = r.read_leb128_u32();
            if (!length) return length.take_error();
            auto bytes = r.read_leb128_bytes();
            if (!bytes) return bytes.take_error();
            e.length = *length;
            e.bytes = std::move(*bytes);
            return e;
        }
        case 2:
            e.kind = ByteSnapshotEntry::Kind::removed;
            return e;
        default:
            return net_state::unknown_variant("entity kind", *kind);
    }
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

    net_state::NetWriter w;
    w.write_u32(number);
    w.write_u8(base ? 1 : 0);
    if (base) w.write_leb128_u32(number - base_number);
    w.write_leb128_u32(static_cast<std::uint32_t>(entries.size()));
    for (const ByteSnapshotEntry& e : entries) write_entry(e, w);
    return w.take_bytes();
}

Result<ByteSnapshot> read_byte_snapshot(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    ByteSnapshot s;
    auto number = r.read_u32();
    if (!number) return number.take_error();
    s.number = *number;
    auto has_base = r.read_bool();
    if (!has_base) return has_base.take_error();
    if (*has_base) {
        auto distance = r.read_leb128_u32();
        if (!distance) return distance.take_error();
        s.distance = *distance;
    }
    auto count = r.read_leb128_u32();
    if (!count) return count.take_error();
    // Every entry takes at least two bytes (its id and kind).
    if (*count > r.remaining()) return Error{fmt::format("{} entities can't fit", *count)};
    s.entries.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto entry = read_entry(r);
        if (!entry) return entry.take_error();
        s.entries.push_back(std::move(*entry));
    }
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return s;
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

std::vector<std::uint8_t> write_actor_state(const ActorState& s) {
    net_state::NetWriter w;
    w.write_u32(static_cast<std::uint32_t>(s.modules.size()));
    for (const std::vector<std::uint8_t>& m : s.modules) w.write_byte_list(m);
    protocol::write_controls(s.controls, w);
    w.write_u8(s.wielded ? 1 : 0);
    if (s.wielded) w.write_str(*s.wielded);
    w.write_u8(s.carrying ? 1 : 0);
    if (s.carrying) {
        w.write_u32(s.carrying->first);
        w.write_mat4(s.carrying->second);
    }
    w.write_u8(s.seat ? 1 : 0);
    if (s.seat) {
        w.write_u32(s.seat->vehicle);
        w.write_u8(s.seat->seat);
        w.write_f32(s.seat->pose_kind == 1 ? 0.0f : s.seat->time);
        w.write_u8(s.seat->pose_kind);
    }
    w.write_u8(s.towed ? 1 : 0);
    if (s.towed) w.write_u32(*s.towed);
    return w.take_bytes();
}

Result<ActorState> read_actor_state(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    ActorState s;
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    s.modules.reserve(*count / 4);  // every module state takes at least its 4-byte length
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto m = r.read_byte_list();
        if (!m) return m.take_error();
        s.modules.push_back(std::move(*m));
    }
    auto controls = protocol::read_controls(r);
    if (!controls) return controls.take_error();
    s.controls = std::move(*controls);

    auto wielded = r.read_bool();
    if (!wielded) return wielded.take_error();
    if (*wielded) {
        auto name = r.read_word_text();
        if (!name) return name.take_error();
        s.wielded = std::move(*name);
    }
    auto carrying = r.read_bool();
    if (!carrying) return carrying.take_error();
    if (*carrying) {
        auto object = r.read_u32();
        if (!object) return object.take_error();
        auto placement = r.read_mat4();
        if (!placement) return placement.take_error();
        s.carrying = std::pair{*object, *placement};
    }
    auto seated = r.read_bool();
    if (!seated) return seated.take_error();
    if (*seated) {
        auto vehicle = r.read_u32();
        if (!vehicle) return vehicle.take_error();
        auto seat = r.read_u8();
        if (!seat) return seat.take_error();
        auto time = r.read_f32();
        if (!time) return time.take_error();
        auto pose = r.read_choice4();
        if (!pose) return pose.take_error();
        s.seat = ActorState::Seat{.vehicle = *vehicle, .seat = *seat, .time = *time, .pose_kind = *pose};
    }
    auto towed = r.read_bool();
    if (!towed) return towed.take_error();
    if (*towed) {
        auto tower = r.read_u32();
        if (!tower) return tower.take_error();
        s.towed = *tower;
    }
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return s;
}

std::vector<std::uint8_t> write_description(const ObjectDescription& d) {
    net_state::NetWriter w;
    w.write_u8(d.gone ? 1 : 0);
    w.write_u8(d.carried ? 1 : 0);
    w.write_u32(d.item_count);
    w.write_mat4(d.carried ? Mat4(1.0f) : d.placement);
    return w.take_bytes();
}

Result<ObjectDescription> read_description(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    ObjectDescription d;
    auto gone = r.read_bool();
    if (!gone) return gone.take_error();
    auto carried = r.read_bool();
    if (!carried) return carried.take_error();
    auto count = r.read_u32();
    if (!count) return count.take_error();
    auto placement = r.read_mat4();
    if (!placement) return placement.take_error();
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    d.gone = *gone;
    d.carried = *carried;
    d.item_count = *count;
    d.placement = *placement;
    return d;
}

void write_values(const WorldValues& v, net_state::NetWriter& w) {
    w.write_u64(std::bit_cast<std::uint64_t>(v.clock));
    w.write_f32(v.wind_heading);
    w.write_f32(v.wind_speed);
    w.write_u32(static_cast<std::uint32_t>(v.values.size()));
    for (const auto& [name, value] : v.values) {
        w.write_str(name);
        w.write_f32(value);
    }
}

Result<WorldValues> read_values(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    WorldValues v;
    auto clock = r.read_u64();
    if (!clock) return clock.take_error();
    auto heading = r.read_f32();
    if (!heading) return heading.take_error();
    auto speed = r.read_f32();
    if (!speed) return speed.take_error();
    auto count = r.read_u32();
    if (!count) return count.take_error();
    // Every named value takes at least 8 bytes (an empty name's length and the value).
    if (*count > r.remaining() / 8) return Error{fmt::format("{} named values can't fit", *count)};
    v.clock = std::bit_cast<double>(*clock);
    v.wind_heading = *heading;
    v.wind_speed = *speed;
    v.values.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = r.read_word_text();
        if (!name) return name.take_error();
        auto value = r.read_f32();
        if (!value) return value.take_error();
        v.values.emplace_back(std::move(*name), *value);
    }
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return v;
}

}  // namespace korvale::snapshot
