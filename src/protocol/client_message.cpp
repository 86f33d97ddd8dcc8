#include "protocol/client_message.h"

#include "input/actions.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/delta.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace korvale {

namespace {

constexpr std::uint8_t max_client_kind = 6;
constexpr std::size_t max_named_actions_on_wire = 64;

Result<std::uint8_t> read_flag_byte(net_state::NetReader& r) {
    auto b = r.read_bool();
    if (!b) return b.take_error();
    return static_cast<std::uint8_t>(*b ? 1 : 0);
}

void write_request(const Request& q, net_state::NetWriter& w) {
    w.write_u8(static_cast<std::uint8_t>(q.kind));
    switch (q.kind) {
        case Request::Kind::item:
            w.write_u8(static_cast<std::uint8_t>(q.item.kind));
            switch (q.item.kind) {
                case ItemRequest::Kind::move:
                    w.write_str(q.item.slot);
                    w.write_str(q.item.to_slot);
                    break;
                case ItemRequest::Kind::drop:
                case ItemRequest::Kind::use:
                    w.write_str(q.item.slot);
                    break;
                case ItemRequest::Kind::take:
                    w.write_u32(q.item.object);
                    break;
            }
            break;
        case Request::Kind::controls:
            protocol::write_controls(q.controls, w);
            break;
        case Request::Kind::party_invite:
        case Request::Kind::quest_accept:
        case Request::Kind::quest_hand_in:
        case Request::Kind::quest_drop:
            w.write_str(q.text);
            break;
        case Request::Kind::chat:
            protocol::write_chat_channel(q.channel, w);
            w.write_str(q.text);
            break;
        case Request::Kind::respawn:
        case Request::Kind::party_accept:
        case Request::Kind::party_decline:
        case Request::Kind::party_leave:
            break;
    }
}

Result<ItemRequest> read_item_request(net_state::NetReader& r) {
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    ItemRequest item;
    switch (*kind) {
        case 0: {
            item.kind = ItemRequest::Kind::move;
            auto from = r.read_word_text();
            if (!from) return from.take_error();
            auto to = r.read_word_text();
            if (!to) return to.take_error();
            item.slot = std::move(*from);
            item.to_slot = std::move(*to);
            return item;
        }
        case 1:
        case 2: {
            item.kind = *kind == 1 ? ItemRequest::Kind::drop : ItemRequest::Kind::use;
            auto slot = r.read_word_text();
            if (!slot) return slot.take_error();
            item.slot = std::move(*slot);
            return item;
        }
        case 3: {
            item.kind = ItemRequest::Kind::take;
            auto object = r.read_u32();
            if (!object) return object.take_error();
            item.object = *object;
            return item;
        }
        default:
            return net_state::unknown_variant("item request", *kind);
    }
}

Result<Request> read_request(net_state::NetReader& r) {
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    if (*kind > static_cast<std::uint8_t>(Request::Kind::chat))
        return net_state::unknown_variant("request", *kind);
    Request q;
    q.kind = static_cast<Request::Kind>(*kind);
    switch (q.kind) {
        case Request::Kind::item: {
            auto item = read_item_request(r);
            if (!item) return item.take_error();
            q.item = std::move(*item);
            break;
        }
        case Request::Kind::controls: {
            auto controls = protocol::read_controls(r);
            if (!controls) return controls.take_error();
            q.controls = std::move(*controls);
            break;
        }
        case Request::Kind::party_invite:
        case Request::Kind::quest_accept:
        case Request::Kind::quest_hand_in:
        case Request::Kind::quest_drop: {
            auto text = r.read_word_text();
            if (!text) return text.take_error();
            q.text = std::move(*text);
            break;
        }
        case Request::Kind::chat: {
            auto channel = protocol::read_chat_channel(r);
            if (!channel) return channel.take_error();
            auto text = r.read_word_text();
            if (!text) return text.take_error();
            q.channel = *channel;
            q.text = std::move(*text);
            break;
        }
        case Request::Kind::respawn:
        case Request::Kind::party_accept:
        case Request::Kind::party_decline:
        case Request::Kind::party_leave:
            break;
    }
    return q;
}

void write_ack_fields(const SnapshotAck& a, net_state::NetWriter& w) {
    w.write_u32(a.newest);
    w.write_u32(a.mask);
    w.write_u8(a.delay);
}

Result<SnapshotAck> read_ack_fields(net_state::NetReader& r) {
    auto newest = r.read_u32();
    if (!newest) return newest.take_error();
    auto mask = r.read_u32();
    if (!mask) return mask.take_error();
    auto delay = r.read_u8();
    if (!delay) return delay.take_error();
    return SnapshotAck{.newest = *newest, .mask = *mask, .delay = *delay};
}

struct Encoder {
    net_state::NetWriter& w;

    void operator()(const ClientMessage::Hello& m) const {
        w.write_u8(0);
        w.write_u16(m.version);
        w.write_u64(m.build);
        w.write_u64(m.fingerprint);
        w.write_str(m.name);
        w.write_u64(m.token);
    }
    void operator()(const ClientMessage::Report& m) const {
        w.write_u8(1);
        w.write_u32(m.number);
        w.write_u32(m.mover_states_number);
        write_ack_fields(m.ack, w);
        protocol::write_f64(m.view_time, w);
        w.write_leb128_u32(m.base_number);
        w.write_leb128_u32(m.body_length);
        w.write_leb128_bytes(m.packed_body);
    }
    void operator()(const Request& m) const {
        w.write_u8(2);
        write_request(m, w);
    }
    void operator()(const ClientMessage::Ack& m) const {
        w.write_u8(3);
        w.write_u32(m.snapshot);
    }
    void operator()(const ClientMessage::Bye&) const { w.write_u8(4); }
    void operator()(const SnapshotAck& m) const {
        w.write_u8(5);
        write_ack_fields(m, w);
    }
    void operator()(const ClientMessage::Moves& m) const {
        w.write_u8(6);
        protocol::write_f64(m.view_time, w);
        w.write_u32(static_cast<std::uint32_t>(m.moves.size()));
        for (const Move& move : m.moves) protocol::write_move(move, w);
    }
};

Result<ClientMessage::Body> read_body(net_state::NetReader& r) {
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    switch (*kind) {
        case 0: {
            ClientMessage::Hello m;
            auto version = r.read_u16();
            if (!version) return version.take_error();
            auto build = r.read_u64();
            if (!build) return build.take_error();
            auto fingerprint = r.read_u64();
            if (!fingerprint) return fingerprint.take_error();
            auto name = r.read_word_text();
            if (!name) return name.take_error();
            if (name->size() > max_wire_name_bytes) return Error{"a name far too long"};
            auto token = r.read_u64();
            if (!token) return token.take_error();
            m.version = *version;
            m.build = *build;
            m.fingerprint = *fingerprint;
            m.name = std::move(*name);
            m.token = *token;
            return ClientMessage::Body{std::move(m)};
        }
        case 1: {
            ClientMessage::Report m;
            auto number = r.read_u32();
            if (!number) return number.take_error();
            auto mover = r.read_u32();
            if (!mover) return mover.take_error();
            auto ack = read_ack_fields(r);
            if (!ack) return ack.take_error();
            auto view_time = protocol::read_f64(r);
            if (!view_time) return view_time.take_error();
            auto base = r.read_leb128_u32();
            if (!base) return base.take_error();
            auto length = r.read_leb128_u32();
            if (!length) return length.take_error();
            auto packed = r.read_leb128_bytes();
            if (!packed) return packed.take_error();
            m.number = *number;
            m.mover_states_number = *mover;
            m.ack = *ack;
            m.view_time = *view_time;
            m.base_number = *base;
            m.body_length = *length;
            m.packed_body = std::move(*packed);
            return ClientMessage::Body{std::move(m)};
        }
        case 2: {
            auto request = read_request(r);
            if (!request) return request.take_error();
            return ClientMessage::Body{std::move(*request)};
        }
        case 3: {
            auto snapshot = r.read_u32();
            if (!snapshot) return snapshot.take_error();
            return ClientMessage::Body{ClientMessage::Ack{*snapshot}};
        }
        case 4:
            return ClientMessage::Body{ClientMessage::Bye{}};
        case 5: {
            auto ack = read_ack_fields(r);
            if (!ack) return ack.take_error();
            return ClientMessage::Body{*ack};
        }
        case 6: {
            ClientMessage::Moves m;
            auto view_time = protocol::read_f64(r);
            if (!view_time) return view_time.take_error();
            auto count = r.read_list_len();
            if (!count) return count.take_error();
            m.view_time = *view_time;
            // Every move takes 27 bytes, so no more than the bytes left can hold are reserved; a count
            // that passes the list check but not this one ends inside a move ("it ends too soon").
            m.moves.reserve(std::min<std::size_t>(*count, r.remaining() / move_wire_bytes));
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto move = protocol::read_move(r);
                if (!move) return move.take_error();
                m.moves.push_back(*move);
            }
            return ClientMessage::Body{std::move(m)};
        }
        default:
            break;
    }
    static_assert(max_client_kind == 6);
    return net_state::unknown_variant("message", *kind);
}

}  // namespace

std::uint16_t move_yaw(const Vec3& direction) {
    double turns = std::atan2(double(direction.x), double(direction.z)) / (2.0 * std::numbers::pi);
    if (turns < 0.0) turns += 1.0;
    if (!std::isfinite(turns)) turns = 0.0;
    const double q = std::round(turns * 65536.0);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(q) & 0xFFFFu);
}

std::uint16_t move_pitch(const Vec3& direction) {
    double y = double(direction.y);
    if (!(y >= -1.0)) y = -1.0;  // NaN too
    if (y > 1.0) y = 1.0;
    double q = std::round((std::asin(y) / std::numbers::pi + 0.5) * 65535.0);
    if (q < 0.0) q = 0.0;
    if (q > 65535.0) q = 65535.0;
    return static_cast<std::uint16_t>(q);
}

Vec3 move_direction(std::uint16_t yaw, std::uint16_t pitch) {
    const float y = float(yaw) * 2.0f * std::numbers::pi_v<float> / 65536.0f;
    const float p = (float(pitch) / 65535.0f - 0.5f) * std::numbers::pi_v<float>;
    return Vec3(std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p));
}

std::string_view chat_channel_name(ChatChannel channel) {
    switch (channel) {
        case ChatChannel::Zone:
            return "ZONE";
        case ChatChannel::Say:
            return "SAY";
        case ChatChannel::Yell:
            return "YELL";
        case ChatChannel::Party:
            return "PARTY";
        case ChatChannel::Whisper:
            return "WHISPER";
        case ChatChannel::System:
            return "SYSTEM";
    }
    return "SYSTEM";
}

ClientMessage::Hello ClientMessage::hello(std::string_view name, std::uint64_t fingerprint) {
    return Hello{.version = protocol_version,
                 .build = build_identity,
                 .fingerprint = fingerprint,
                 .name = std::string(name),
                 .token = 0};
}

std::vector<std::uint8_t> ClientMessage::encode() const {
    net_state::NetWriter w;
    std::visit(Encoder{w}, body);
    return w.take_bytes();
}

Result<ClientMessage> ClientMessage::decode(std::span<const std::uint8_t> payload) {
    net_state::NetReader r(payload);
    auto body = read_body(r);
    if (!body) return body.take_error();
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return ClientMessage{std::move(*body)};
}

std::uint8_t wire_kind(const ClientMessage& message) {
    struct Kind {
        std::uint8_t operator()(const ClientMessage::Hello&) const { return 0; }
        std::uint8_t operator()(const ClientMessage::Report&) const { return 1; }
        std::uint8_t operator()(const Request&) const { return 2; }
        std::uint8_t operator()(const ClientMessage::Ack&) const { return 3; }
        std::uint8_t operator()(const ClientMessage::Bye&) const { return 4; }
        std::uint8_t operator()(const SnapshotAck&) const { return 5; }
        std::uint8_t operator()(const ClientMessage::Moves&) const { return 6; }
    };
    return std::visit(Kind{}, message.body);
}

int channel_of(const ClientMessage& message) {
    const std::uint8_t kind = wire_kind(message);
    return kind == 1 || kind == 3 || kind == 5 ? 0 : 1;
}

namespace protocol {

void write_f64(double value, net_state::NetWriter& writer) {
    writer.write_u64(std::bit_cast<std::uint64_t>(value));
}

Result<double> read_f64(net_state::NetReader& reader) {
    auto bits = reader.read_u64();
    if (!bits) return bits.take_error();
    return std::bit_cast<double>(*bits);
}

void write_controls(const Controls& c, net_state::NetWriter& w) {
    w.write_f32(c.throttle);
    w.write_f32(c.steer);
    w.write_f32(c.brake);
    w.write_f32(c.run);
    w.write_f32(c.action);
    for (const std::uint8_t flag : {c.sit, c.interact, c.hitch, c.seat, c.take}) w.write_bool(flag != 0);
    w.write_vec3(c.aim_direction);
    w.write_option_vec3(c.aim_point);
    w.write_word(c.activity);
    w.write_bool(c.shout.has_value());
    if (c.shout) {
        w.write_word(c.shout->word);
        w.write_f32(c.shout->radius);
    }
    w.write_bool(c.fire != 0);
    w.write_bool(c.aim != 0);
    w.write_u8(static_cast<std::uint8_t>(c.cycle));
    w.write_bool(c.soft_lock != 0);

    const std::vector<Word> names = controls::action_names();
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if ((c.held & bit) != 0 || (c.pressed & bit) != 0) kept.push_back(i);
    }
    w.write_u8(static_cast<std::uint8_t>(kept.size()));  // the list holds at most 64 names
    for (const std::size_t i : kept) {
        w.write_word(names[i]);
        w.write_u8(static_cast<std::uint8_t>((c.held >> (i % 64)) & 1));
        w.write_u8(static_cast<std::uint8_t>((c.pressed >> (i % 64)) & 1));
    }
}

Result<Controls> read_controls(net_state::NetReader& r) {
    Controls c;
    auto axes = r.read_f32x5();
    if (!axes) return axes.take_error();
    c.throttle = (*axes)[0];
    c.steer = (*axes)[1];
    c.brake = (*axes)[2];
    c.run = (*axes)[3];
    c.action = (*axes)[4];
    for (std::uint8_t* flag : {&c.sit, &c.interact, &c.hitch, &c.seat, &c.take}) {
        auto b = read_flag_byte(r);
        if (!b) return b.take_error();
        *flag = *b;
    }
    auto look = r.read_vec3();
    if (!look) return look.take_error();
    c.aim_direction = *look;
    auto aim_point = r.read_option_vec3();
    if (!aim_point) return aim_point.take_error();
    c.aim_point = *aim_point;
    auto activity = r.read_word();
    if (!activity) return activity.take_error();
    c.activity = *activity;
    auto has_shout = r.read_bool();
    if (!has_shout) return has_shout.take_error();
    if (*has_shout) {
        auto word = r.read_word();
        if (!word) return word.take_error();
        auto radius = r.read_f32();
        if (!radius) return radius.take_error();
        c.shout = Shout{.word = *word, .radius = *radius};
    }
    auto fire = read_flag_byte(r);
    if (!fire) return fire.take_error();
    auto aim = read_flag_byte(r);
    if (!aim) return aim.take_error();
    auto cycle = r.read_u8();
    if (!cycle) return cycle.take_error();
    auto soft_lock = read_flag_byte(r);
    if (!soft_lock) return soft_lock.take_error();
    c.fire = *fire;
    c.aim = *aim;
    c.cycle = static_cast<std::int8_t>(*cycle);
    c.soft_lock = *soft_lock;

    auto count = r.read_u8();
    if (!count) return count.take_error();
    if (*count > max_named_actions_on_wire) return Error{fmt::format("{} named actions", *count)};
    for (std::uint8_t i = 0; i < *count; ++i) {
        auto name = r.read_word_text();
        if (!name) return name.take_error();
        auto held = r.read_bool();
        if (!held) return held.take_error();
        auto pressed = r.read_bool();
        if (!pressed) return pressed.take_error();
        const std::uint64_t bit = controls::find_action_bit(*name);  // an unknown name gives 0: skipped
        if (*held) c.held |= bit;
        if (*pressed) c.pressed |= bit;
    }
    return c;
}

void write_move(const Move& m, net_state::NetWriter& w) {
    w.write_u8(m.module);
    w.write_u32(m.shot);
    w.write_f32(m.time_offset);
    w.write_vec3(m.origin);
    w.write_u16(m.yaw);
    w.write_u16(m.pitch);
    w.write_u16(m.held_item);
}

Result<Move> read_move(net_state::NetReader& r) {
    if (r.remaining() < move_wire_bytes) return Error{"it ends too soon"};
    Move m;
    m.module = r.read_u8().value();  // the length is checked above
    m.shot = r.read_u32().value();
    m.time_offset = r.read_f32().value();
    m.origin = r.read_vec3().value();
    m.yaw = r.read_u16().value();
    m.pitch = r.read_u16().value();
    m.held_item = r.read_u16().value();
    return m;
}

void write_chat_channel(ChatChannel channel, net_state::NetWriter& w) {
    static constexpr std::uint8_t bytes[6] = {0, 1, 2, 3, 4, 5};
    w.write_u8(bytes[static_cast<std::uint8_t>(channel)]);
}

Result<ChatChannel> read_chat_channel(net_state::NetReader& r) {
    auto b = r.read_u8();
    if (!b) return b.take_error();
    if (*b > 5) return net_state::unknown_variant("channel", *b);
    return static_cast<ChatChannel>(*b);
}

void write_mover_states(std::span<const MoverState> states, net_state::NetWriter& w) {
    w.write_u32(static_cast<std::uint32_t>(states.size()));
    for (const MoverState& s : states) {
        w.write_u32(s.id);
        w.write_u8(s.module);
        w.write_byte_list(s.bytes);
    }
}

Result<std::vector<MoverState>> read_mover_states(net_state::NetReader& r) {
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    std::vector<MoverState> states;
    states.reserve(*count / 9 + 1);  // every entry takes at least 9 bytes
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto id = r.read_u32();
        if (!id) return id.take_error();
        auto module = r.read_u8();
        if (!module) return module.take_error();
        auto bytes = r.read_byte_list();
        if (!bytes) return bytes.take_error();
        states.push_back(MoverState{.id = *id, .module = *module, .bytes = std::move(*bytes)});
    }
    return states;
}

std::vector<std::uint8_t> encode_report_body(const ReportBody& body) {
    net_state::NetWriter w;
    write_controls(body.controls, w);
    write_mover_states(body.mover_states, w);
    return w.take_bytes();
}

Result<ReportBody> decode_report_body(std::span<const std::uint8_t> bytes) {
    net_state::NetReader r(bytes);
    auto controls = read_controls(r);
    if (!controls) return controls.take_error();
    auto states = read_mover_states(r);
    if (!states) return states.take_error();
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return ReportBody{.controls = std::move(*controls), .mover_states = std::move(*states)};
}

Result<ReportBody> unpack_report_body(const ClientMessage::Report& report,
                                      const std::vector<std::uint8_t>* base) {
    if (report.base_number != 0 && base == nullptr)
        return Error{fmt::format("no move {} to read {} against", report.base_number, report.number)};
    static const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t>& from = report.base_number != 0 ? *base : empty;
    auto body = unpack_delta(from, report.body_length, report.packed_body);
    if (!body) return body.take_error();
    return decode_report_body(*body);
}

}  // namespace protocol
}  // namespace korvale
