#include "game/snapshot/snapshot.h"

#include "bits/bits.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/client_message.h"
#include "protocol/delta.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace korvale {

namespace {

constexpr float aim_pitch_limit = 1.5707964f;
constexpr float min_aim_distance = 0.5f;

// Copies n bits from a reader to a writer, 32 at a time; the caller has checked that they are there.
void copy_bits(bits::BitReader& r, bits::BitWriter& w, std::uint32_t n) {
    while (n > 0) {
        const unsigned take = n >= 32 ? 32 : n;
        w.write_bits(r.read_bits(take).value(), take);
        n -= take;
    }
}

BitString to_bit_string(bits::BitWriter&& w) {
    const auto count = static_cast<std::uint32_t>(w.count());
    return BitString{.bytes = w.take_bytes(), .count = count};
}

void append_bit_string(bits::BitWriter& w, const BitString& s) {
    bits::BitReader r(s.bytes);
    copy_bits(r, w, s.count);
}

bool is_identity(const Mat4& m) {
    return m == Mat4(1.0f);
}

Result<std::optional<net_state::NetId>> read_optional_net_id(bits::BitReader& r) {
    auto present = r.read_flag();
    if (!present) return present.take_error();
    if (!*present) return std::optional<net_state::NetId>{};
    auto id = r.read_net_id();
    if (!id) return id.take_error();
    return std::optional<net_state::NetId>{*id};
}

void write_state_part(const StatePart& s, bits::BitWriter& w) {
    w.write_chunked(s.module_bits.count, 5);
    append_bit_string(w, s.module_bits);
    w.write_bits(s.appearance, 4);
    w.write_flag(!s.activity.empty());
    if (!s.activity.empty()) {
        const std::string_view text = s.activity.text();
        w.write_byte_string(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    w.write_flag(s.wielded.has_value());
    if (s.wielded) w.write_chunked(*s.wielded, 6);
    w.write_flag(s.carrying.has_value());
    if (s.carrying) {
        w.write_net_id(s.carrying->object);
        const bool identity = is_identity(s.carrying->placement);
        w.write_flag(identity);
        if (!identity)
            for (int c = 0; c < 4; ++c)
                for (int row = 0; row < 4; ++row)
                    w.write_bits(std::bit_cast<std::uint32_t>(s.carrying->placement[c][row]), 32);
    }
    w.write_flag(s.seated.has_value());
    if (s.seated) {
        w.write_net_id(s.seated->vehicle);
        w.write_bits(s.seated->seat, 3);
        w.write_bits(s.seated->pose_kind, 2);
    }
    w.write_flag(s.towed.has_value());
    if (s.towed) w.write_net_id(*s.towed);
}

Result<StatePart> read_state_part(bits::BitReader& r) {
    StatePart s;
    auto count = r.read_chunked_varint(5);
    if (!count) return count.take_error();
    if (*count > max_module_bits) return Error{fmt::format("{} bits of modules", *count)};
    if (*count > r.remaining()) return Error{"bits cut short"};
    bits::BitWriter modules;
    copy_bits(r, modules, *count);
    s.module_bits = to_bit_string(std::move(modules));
    auto appearance = r.read_bits(4);
    if (!appearance) return appearance.take_error();
    s.appearance = static_cast<std::uint8_t>(*appearance);

    auto has_activity = r.read_flag();
    if (!has_activity) return has_activity.take_error();
    if (*has_activity) {
        auto bytes = r.read_byte_string();
        if (!bytes) return bytes.take_error();
        const std::optional<net_state::Word> word = net_state::Word::intern(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!word) return Error{"an activity that isn't a word"};
        s.activity = *word;
    }
    auto has_wielded = r.read_flag();
    if (!has_wielded) return has_wielded.take_error();
    if (*has_wielded) {
        auto index = r.read_chunked_varint(6);
        if (!index) return index.take_error();
        s.wielded = *index;
    }
    auto has_carrying = r.read_flag();
    if (!has_carrying) return has_carrying.take_error();
    if (*has_carrying) {
        CarryPart carry;
        auto object = r.read_net_id();
        if (!object) return object.take_error();
        carry.object = *object;
        auto identity = r.read_flag();
        if (!identity) return identity.take_error();
        if (!*identity) {
            for (int c = 0; c < 4; ++c)
                for (int row = 0; row < 4; ++row) {
                    auto bits = r.read_bits(32);
                    if (!bits) return bits.take_error();
                    carry.placement[c][row] = std::bit_cast<float>(*bits);
                }
        }
        s.carrying = carry;
    }
    auto has_seat = r.read_flag();
    if (!has_seat) return has_seat.take_error();
    if (*has_seat) {
        auto vehicle = r.read_net_id();
        if (!vehicle) return vehicle.take_error();
        auto seat = r.read_bits(3);
        if (!seat) return seat.take_error();
        auto pose = r.read_bits(2);
        if (!pose) return pose.take_error();
        s.seated = SeatPart{.vehicle = *vehicle,
                            .seat = static_cast<std::uint8_t>(*seat),
                            .pose_kind = static_cast<std::uint8_t>(*pose)};
    }
    auto towed = read_optional_net_id(r);
    if (!towed) return towed.take_error();
    s.towed = *towed;
    return s;
}

// A flag set, then the item: the lists of a bit snapshot end with a 0 flag.
template <class T, class Read>
Result<std::vector<T>> read_flagged_list(bits::BitReader& r, Read read) {
    std::vector<T> items;
    while (true) {
        auto more = r.read_flag();
        if (!more) return more.take_error();
        if (!*more) return items;
        auto item = read(r);
        if (!item) return item.take_error();
        items.push_back(std::move(*item));
    }
}

}  // namespace

ControlsPart ControlsPart::of(const Controls& c) {
    const auto code = [](float v) {
        float q = std::isfinite(v) ? std::round(v * 7.0f) : 0.0f;
        q = std::clamp(q, -128.0f, 127.0f);
        return static_cast<std::int8_t>(((static_cast<int>(q) + 7) & 15) - 7);
    };
    std::uint8_t buttons = 0;
    if (c.brake > 0.5f) buttons |= 1;
    if (c.run > 0.5f) buttons |= 2;
    if (c.action > 0.5f) buttons |= 4;
    if (c.fire != 0) buttons |= 8;
    if (c.aim != 0) buttons |= 16;
    return ControlsPart{.throttle = code(c.throttle), .steer = code(c.steer), .buttons = buttons};
}

namespace snapshot {

std::uint32_t host_time_ms(double clock_seconds) {
    const double ms = std::round(clock_seconds * 1000.0);
    if (!(ms >= 0.0) || ms >= 1.8e19) return 0;  // before the start, or not a clock at all
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void write_event(const SnapshotEvent& e, bits::BitWriter& w) {
    w.write_net_id(e.target);
    w.write_bits(e.module, 5);
    const std::string_view word = e.word.text();
    w.write_byte_string(std::span(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()));
    w.write_point(e.point);
    w.write_direction(e.direction);
    w.write_ranged_f32(std::sqrt(std::max(e.magnitude, 0.0f)), 0.0f, 32.0f, 10);
    w.write_flag(e.second.has_value());
    if (e.second) {
        w.write_point(e.second->first);
        w.write_direction(e.second->second);
    }
}

Result<SnapshotEvent> read_event(bits::BitReader& r) {
    SnapshotEvent e;
    auto target = r.read_net_id();
    if (!target) return target.take_error();
    auto module = r.read_bits(5);
    if (!module) return module.take_error();
    auto word_bytes = r.read_byte_string();
    if (!word_bytes) return word_bytes.take_error();
    const std::optional<net_state::Word> word = net_state::Word::intern(
        std::string_view(reinterpret_cast<const char*>(word_bytes->data()), word_bytes->size()));
    if (!word) return Error{"a happening of no kind"};
    auto point = r.read_point();
    if (!point) return point.take_error();
    auto direction = r.read_direction();
    if (!direction) return direction.take_error();
    auto root = r.read_ranged_f32(0.0f, 32.0f, 10);
    if (!root) return root.take_error();
    auto has_second = r.read_flag();
    if (!has_second) return has_second.take_error();
    if (*has_second) {
        auto second_point = r.read_point();
        if (!second_point) return second_point.take_error();
        auto second_direction = r.read_direction();
        if (!second_direction) return second_direction.take_error();
        e.second = std::pair{*second_point, *second_direction};
    }
    e.target = *target;
    e.module = static_cast<std::uint8_t>(*module);
    e.word = *word;
    e.point = *point;
    e.direction = *direction;
    e.magnitude = *root * *root;
    return e;
}

void write_entity(const EntityUpdate& e, bits::BitWriter& w) {
    w.write_net_id(e.id);
    w.write_flag(e.removed);
    if (e.removed) return;
    w.write_flag(e.class_index.has_value());
    if (e.class_index) w.write_chunked(*e.class_index, 7);
    w.write_flag(e.motion.has_value());
    w.write_flag(e.aim.has_value());
    w.write_flag(e.controls.has_value());
    w.write_flag(e.state.has_value());
    if (e.motion) MotionState::write_bits_at_level(w, *e.motion, e.motion_level);
    if (e.aim) {
        w.write_angle(e.aim->yaw, 9);
        w.write_ranged_f32(e.aim->pitch, -aim_pitch_limit, aim_pitch_limit, 8);
        w.write_flag(e.aim->distance.has_value());
        if (e.aim->distance)
            w.write_ranged_f32(std::log2(std::max(*e.aim->distance, min_aim_distance)), -1.0f, 10.0f, 7);
    }
    if (e.controls) {
        w.write_bits(static_cast<std::uint32_t>(e.controls->throttle + 7), 4);
        w.write_bits(static_cast<std::uint32_t>(e.controls->steer + 7), 4);
        w.write_bits(e.controls->buttons, 5);
    }
    if (e.state) write_state_part(*e.state, w);
}

Result<EntityUpdate> read_entity(bits::BitReader& r) {
    EntityUpdate e;
    auto id = r.read_net_id();
    if (!id) return id.take_error();
    e.id = *id;
    auto removed = r.read_flag();
    if (!removed) return removed.take_error();
    e.removed = *removed;
    if (e.removed) return e;
    auto has_class = r.read_flag();
    if (!has_class) return has_class.take_error();
    if (*has_class) {
        auto index = r.read_chunked_varint(7);
        if (!index) return index.take_error();
        e.class_index = *index;
    }
    auto parts = r.read_bits(4);
    if (!parts) return parts.take_error();
    if ((*parts & 1) != 0) {
        bits::BitReader level = r;  // the level is the motion's first two bits
        auto motion = MotionState::read_bits(r);
        if (!motion) return motion.take_error();
        e.motion = *motion;
        e.motion_level = static_cast<std::uint8_t>(level.read_bits(2).value());
    }
    if ((*parts & 2) != 0) {
        AimPart aim;
        auto yaw = r.read_angle(9);
        if (!yaw) return yaw.take_error();
        auto pitch = r.read_ranged_f32(-aim_pitch_limit, aim_pitch_limit, 8);
        if (!pitch) return pitch.take_error();
        auto has_distance = r.read_flag();
        if (!has_distance) return has_distance.take_error();
        if (*has_distance) {
            auto log_distance = r.read_ranged_f32(-1.0f, 10.0f, 7);
            if (!log_distance) return log_distance.take_error();
            aim.distance = std::exp2(*log_distance);
        }
        aim.yaw = *yaw;
        aim.pitch = *pitch;
        e.aim = aim;
    }
    if ((*parts & 4) != 0) {
        auto throttle = r.read_bits(4);
        if (!throttle) return throttle.take_error();
        auto steer = r.read_bits(4);
        if (!steer) return steer.take_error();
        auto buttons = r.read_bits(5);
        if (!buttons) return buttons.take_error();
        e.controls = ControlsPart{.throttle = static_cast<std::int8_t>(int(*throttle) - 7),
                                  .steer = static_cast<std::int8_t>(int(*steer) - 7),
                                  .buttons = static_cast<std::uint8_t>(*buttons)};
    }
    if ((*parts & 8) != 0) {
        auto state = read_state_part(r);
        if (!state) return state.take_error();
        e.state = std::move(*state);
    }
    return e;
}

std::vector<std::uint8_t> write_bit_snapshot(const BitSnapshot& s) {
    bits::BitWriter w;
    w.write_bits(s.number, 32);
    w.write_bits(s.host_time_ms, 32);
    w.write_bits(s.confirmed_report, 32);
    w.write_flag(s.world_values.has_value());
    if (s.world_values) w.write_byte_string(*s.world_values);
    for (const SnapshotEvent& e : s.events) {
        w.write_flag(true);
        write_event(e, w);
    }
    w.write_flag(false);
    for (const EntityUpdate& e : s.entities) {
        w.write_flag(true);
        write_entity(e, w);
    }
    w.write_flag(false);
    return w.take_bytes();
}

Result<BitSnapshot> read_bit_snapshot(std::span<const std::uint8_t> bytes) {
    bits::BitReader r(bytes);
    BitSnapshot s;
    auto number = r.read_bits(32);
    if (!number) return number.take_error();
    auto time = r.read_bits(32);
    if (!time) return time.take_error();
    auto report = r.read_bits(32);
    if (!report) return report.take_error();
    s.number = *number;
    s.host_time_ms = *time;
    s.confirmed_report = *report;
    auto has_values = r.read_flag();
    if (!has_values) return has_values.take_error();
    if (*has_values) {
        auto values = r.read_byte_string();
        if (!values) return values.take_error();
        s.world_values = std::move(*values);
    }
    auto events = read_flagged_list<SnapshotEvent>(r, read_event);
    if (!events) return events.take_error();
    s.events = std::move(*events);
    auto entities = read_flagged_list<EntityUpdate>(r, read_entity);
    if (!entities) return entities.take_error();
    s.entities = std::move(*entities);
    return s;
}

BitString pack_module_bits(std::span<const bits::BitWriter> modules) {
    bits::BitWriter w;
    for (const bits::BitWriter& m : modules) {
        w.write_chunked(static_cast<std::uint32_t>(m.count()), 4);
        w.append_bits(m);
    }
    return to_bit_string(std::move(w));
}

Result<std::vector<BitString>> unpack_module_bits(const BitString& bits) {
    bits::BitReader r(bits.bytes);
    std::vector<BitString> modules;
    while (r.position() < bits.count) {
        auto count = r.read_chunked_varint(4);
        if (!count) return count.take_error();
        if (r.position() > bits.count || *count > bits.count - r.position()) return Error{"bits cut short"};
        bits::BitWriter m;
        copy_bits(r, m, *count);
        modules.push_back(to_bit_string(std::move(m)));
    }
    return modules;
}

}  // namespace snapshot
}  // namespace korvale
