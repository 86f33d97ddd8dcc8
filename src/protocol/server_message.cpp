/*
 * Turns the host's messages into wire bytes and back. One template per record names its fields in
 * wire order and serves both directions, the stream type deciding whether a call writes the field
 * or fills it. A table ties each message type to its kind byte and channel, and encoding, decoding
 * and the two lookups go through it. A failed read is kept in the stream rather than returned by
 * each field, so readers test the stream before using a value to steer further work and once more
 * at the end. Changing the order of calls in a template changes the format for both sides.
 */
#include "protocol/server_message.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"
#include "protocol/protocol_local.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvale {

namespace {
// Only the text shown for a refused name uses this here, so it has to agree with the rule by which
// names are accepted.
constexpr int max_name_letters = 24;
}  // namespace

namespace protocol {

template <class Stream>
void serialize(Stream& s, std::optional<std::string>& text) {
    s.optional(text, [&](std::string& t) { s.text(t); });
}

template <class Stream>
void serialize(Stream& s, Refusal& refusal) {
    // The last enumerator is the bound for the byte on the wire. A reason added after it must
    // replace it here, or readers will refuse the new byte.
    s.kind(refusal.reason, Refusal::Reason::newer_character, "refusal");
    // The versions follow only this reason: such a refusal takes 1 + 2 + 2 = 5 bytes, the others a
    // single byte. After a failed read the reason means nothing, hence the test of the stream
    // first.
    if (s.ok() && refusal.reason == Refusal::Reason::version) {
        s.u16(refusal.host_version);
        s.u16(refusal.client_version);
    }
}

// u8 present, then the name, count, money, slot count and each slot in the same form. Reading stops
// below `max_stack_depth` levels whatever the message holds.
template <class Stream>
void serialize_stack(Stream& s, std::optional<ItemStack>& stack, int depth) {
    bool present = stack.has_value();
    s.boolean(present);
    // An empty slot ends here after its one byte.
    if (!s.ok() || !present) return;
    if constexpr (Stream::reading) {
        // The test comes after the present byte, so an empty slot one level below the limit still
        // reads well and only a real stack there is refused. It also bounds the recursion,
        // whatever nesting the bytes claim.
        if (depth > max_stack_depth) return s.fail(Error{"bags in bags in bags"});
        stack = ItemStack{};  // not emplace(): clang takes the recursive record as not default constructible
    }
    ItemStack& x = *stack;
    s.text(x.item);
    s.u32(x.count);
    s.f32(x.money);
    // When writing this is the true count. When reading the new stack holds nothing yet, and the
    // next line replaces the 0 with the count from the wire.
    std::uint32_t slots = static_cast<std::uint32_t>(x.holds.size());
    s.u32(slots);
    if constexpr (Stream::reading) {
        if (!s.ok()) return;
        // Each slot takes at least its present byte, so a count above the bytes left must be
        // false: 300 slots with 20 bytes left fail here, before anything is allocated for them.
        if (slots > s.remaining()) return s.fail(Error{fmt::format("{} slots can't fit", slots)});
        // Reserve little: each nesting level may claim as many slots as bytes are left, and reserving
        // all of them at every level would cost far more memory than the message holds.
        x.holds.reserve(std::min<std::uint32_t>(slots, 16));
        // The vector grows by one slot per step and stops at the first failure, so a false count
        // costs little. The reference to the new slot stays valid during the call, which adds only
        // to that slot's own contents.
        for (std::uint32_t i = 0; i < slots && s.ok(); ++i)
            serialize_stack(s, x.holds.emplace_back(), depth + 1);
    } else {
        for (std::optional<ItemStack>& inner : x.holds) serialize_stack(s, inner, depth + 1);
    }
}

template <class Stream>
void serialize(Stream& s, InventoryUpdate& v) {
    s.optional(v.equipment, [&](EquipmentView& e) {
        // A slot takes at least a 4-byte name length and a present byte.
        s.list(e.slots, 5, [&](std::pair<std::string, std::optional<ItemStack>>& slot) {
            s.text(slot.first);
            serialize_stack(s, slot.second, 0);
        });
        s.text(e.wield_slot);
    });
    // The number given to a list is the fewest bytes one element can take, against which the count
    // is checked. Set too high it would refuse valid lists of short elements, so a new field may
    // raise it only by that field's own minimum.
    s.list(v.held_out, 16, [&](HeldOutView& h) {  // three text lengths and a u32
        s.text(h.item);
        s.text(h.slot_path);
        s.text(h.screen);
        s.u32(h.hands);
    });
    serialize(s, v.looks_through);
}

template <class Stream>
void serialize(Stream& s, PartyView& p) {
    s.boolean(p.available);
    s.u32(p.note_number);
    // Five is the 4-byte length of an empty name and the flag's byte.
    s.list(p.members, 5, [&](std::pair<std::string, bool>& member) {
        s.text(member.first);
        s.boolean(member.second);
    });
    serialize(s, p.invited_by);
    s.text(p.note);
}

template <class Stream>
void serialize(Stream& s, QuestView& q) {
    s.text(q.name);
    // As with refusals, the last enumerator bounds the byte, so a new stage at the end has to be
    // named here.
    s.kind(q.stage, QuestStage::Lost, "quest's stage");
    s.list(q.goals, 8, [&](std::pair<std::uint32_t, std::uint32_t>& goal) { s.u32_pair(goal); });
    s.text(q.why);
    s.text(q.warn);
    s.text(q.count);
}

// The 21 below is 4 for the name's length, 1 for the stage, 4 for the goal count and 3 x 4 for the
// texts: exactly the size of a quest with empty texts and no goals.
template <class Stream>
void serialize(Stream& s, QuestJournal& j) {
    // A quest takes its name, stage, goal count and three texts.
    s.list(j.under_way, 21, [&](QuestView& q) { serialize(s, q); });
    s.list(j.can_take, 4, [&](std::string& name) { s.text(name); });  // a text takes its 4-byte length
    s.text_u32_list(j.done);
    s.u32(j.experience);
    s.u32(j.notice_number);
    s.text(j.notice);
}

template <class Stream>
void serialize(Stream& s, std::vector<QuestMarker>& markers) {
    // The minimum is 1 + 1 + 12 + 4 + 1 = 19, for a mark with no object and an empty label. An
    // object adds its four bytes to that.
    s.list(markers, 19, [&](QuestMarker& m) {  // kind, option tag, vec3, text length, flag
        s.kind(m.kind, MarkKind::own, "mark");
        s.opt_u32(m.object);
        s.vec3(m.position);
        s.text(m.label);
        s.boolean(m.flag);
    });
}

template <class Stream>
void serialize(Stream& s, Happening::Event& e) {
    s.word(e.word);
    s.vec3(e.point);
    s.vec3(e.direction);
    s.f32(e.magnitude);
    s.option_vec3_pair(e.second);
}

template <class Stream>
void serialize(Stream& s, Happening::Hit& hit) {
    s.u32(hit.hit);
    s.f32(hit.amount);
    s.vec3(hit.point);
    s.vec3(hit.direction);
    s.word(hit.kind);
    s.f32(hit.taken);
    s.boolean(hit.downed);
    s.u32(hit.serial);
}

// The body's kind byte is the variant's index: 0 an event, 1 a hit.
template <class Stream>
void serialize(Stream& s, Happening& h) {
    s.u32(h.target);
    s.optional(h.module, [&](std::uint8_t& module) { s.u8(module); });
    // When reading, this is merely the index of the default body and is overwritten by the byte
    // read. Because the index itself is sent, reordering the variant's alternatives would change
    // the format.
    std::uint8_t kind = static_cast<std::uint8_t>(h.body.index());
    s.u8(kind);
    if (!s.ok()) return;
    // The visit below fills whichever alternative is active, so a reader must first make the right
    // one active. Byte 1 puts an empty hit in place, which the visit then reads; byte 2 is
    // refused, as no alternative has that index.
    if constexpr (Stream::reading) {
        if (kind == 0)
            h.body = Happening::Event{};
        else if (kind == 1)
            h.body = Happening::Hit{};
        else
            return s.fail(net_state::unknown_variant("happening", kind));
    }
    std::visit([&](auto& body) { serialize(s, body); }, h.body);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Welcome& m) {
    s.u32(m.player);
    s.u32(m.frame);
    s.text(m.map);
    s.u64(m.token);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Refused& m) {
    serialize(s, m.refusal);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Mirror& m) {
    s.byte_list(m.snapshot);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::SentAway& m) {
    s.text(m.reason);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::MoverStates& m) {
    s.u32(m.number);
    serialize(s, m.states);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Snapshot& m) {
    s.byte_list(m.snapshot);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::ModuleStates& m) {
    // The id names the object once for the whole list. Each state after it carries its own length,
    // so a reader can split the list without knowing what a module's bytes mean.
    s.u32(m.id);
    s.list(
        m.states, 5,
        [&](std::pair<std::uint8_t, std::vector<std::uint8_t>>& state) {  // a module byte and a 4-byte length
            s.u8(state.first);
            s.byte_list(state.second);
        });
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Enters& m) {
    s.u32(m.id);
    s.text(m.class_name);
    s.byte_list(m.description);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Gone& m) {
    s.u32(m.id);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Name& m) {
    s.u32(m.id);
    s.text(m.name);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Handoff& m) {
    s.byte_list(m.pass);
    s.text(m.text);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Delay& m) {
    s.f32(m.seconds);
}

template <class Stream>
void serialize(Stream& s, ServerMessage::Chat& m) {
    serialize(s, m.channel);
    s.text(m.sender);
    s.text(m.second);
    s.text(m.line);
}

}  // namespace protocol

namespace {

using protocol::Channel;
using protocol::MessageRow;

// The host's messages: wire kind and channel of each. Mirror and Snapshot go unreliable.
using ServerTable = protocol::MessageTable<
    ServerMessage::Body, MessageRow<ServerMessage::Welcome, ServerKind::welcome, Channel::reliable>,
    MessageRow<ServerMessage::Refused, ServerKind::refused, Channel::reliable>,
    MessageRow<ServerMessage::Mirror, ServerKind::mirror, Channel::unreliable>,
    MessageRow<Happening, ServerKind::happening, Channel::reliable>,
    MessageRow<ServerMessage::SentAway, ServerKind::sent_away, Channel::reliable>,
    MessageRow<ServerMessage::MoverStates, ServerKind::mover_states, Channel::reliable>,
    MessageRow<InventoryUpdate, ServerKind::inventory, Channel::reliable>,
    MessageRow<ServerMessage::Snapshot, ServerKind::snapshot, Channel::unreliable>,
    MessageRow<ServerMessage::ModuleStates, ServerKind::module_states, Channel::reliable>,
    MessageRow<ServerMessage::Enters, ServerKind::enters, Channel::reliable>,
    MessageRow<ServerMessage::Gone, ServerKind::gone, Channel::reliable>,
    MessageRow<ServerMessage::Name, ServerKind::name, Channel::reliable>,
    MessageRow<PartyView, ServerKind::party, Channel::reliable>,
    MessageRow<ServerMessage::Handoff, ServerKind::handoff, Channel::reliable>,
    MessageRow<QuestJournal, ServerKind::quests, Channel::reliable>,
    MessageRow<std::vector<QuestMarker>, ServerKind::markers, Channel::reliable>,
    MessageRow<ServerMessage::Delay, ServerKind::delay, Channel::reliable>,
    MessageRow<ServerMessage::Chat, ServerKind::chat, Channel::reliable>>;

}  // namespace

std::string Refusal::text() const {
    switch (reason) {
        case Reason::version:
            // The comparison tells the player which side has to be updated: with client 7 and host
            // 5 the server is the older one, with client 5 and host 7 the game is.
            return client_version >= host_version
                       ? "This server is older than your game: it has to be updated first."
                       : "This server is newer than your game. Please update the game.";
        case Reason::build:
            return "This server runs another build of the game. Please update the game.";
        case Reason::content:
            return "Your game's files for this map differ from the server's. Please update or repair the "
                   "game.";
        case Reason::name:
            return fmt::format("That name won't do: 1 to {} letters (a to z), digits, spaces, - or _.",
                               max_name_letters);
        case Reason::full:
            return "This server is full. Try again in a moment.";
        case Reason::pass:
            return "The server can't read your pass. Log in again.";
        case Reason::elsewhere_still:
            return "Your character is still in another world. Try again in a moment.";
        case Reason::no_character:
            return "Your character can't be fetched right now. Try again in a moment.";
        case Reason::newer_character:
            return "Your character was last played in a newer version of the game. This server has to be "
                   "updated first.";
    }
    // Reached only with a value outside the enumeration, which decoding refuses. Leaving out a
    // default label lets a compiler warn when a new reason has no text.
    return {};
}

std::vector<std::uint8_t> ServerMessage::encode() const {
    net_state::NetWriter w;
    ServerTable::write(body, w);
    return w.take_bytes();
}

Result<ServerMessage> ServerMessage::decode(std::span<const std::uint8_t> payload) {
    net_state::NetReader r(payload);
    auto kind = r.read_u8();
    // An empty payload ends here with the reader's own error.
    if (!kind) return kind.take_error();
    protocol::ReadStream s(r);
    ServerMessage message;
    // False means that no row of the table has this kind. Trouble inside a known kind's fields is
    // reported by the stream instead, in the next check.
    if (!ServerTable::read(*kind, s, message.body)) return net_state::unknown_variant("message", *kind);
    // The body may be only partly filled after a failure, so this has to come before the message
    // is returned.
    if (Status st = s.status(); st.failed()) return std::move(*st);
    // A payload must hold one message and nothing more. A message of kind 10 is 1 + 4 = 5 bytes,
    // and a sixth byte makes it fail although its fields read well.
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return message;
}

std::uint8_t wire_kind(const ServerMessage& message) {
    return ServerTable::kind(message.body);
}

int channel_of(const ServerMessage& message) {
    return static_cast<int>(ServerTable::channel(message.body));
}

namespace protocol {

std::uint64_t reconnect_token(const std::array<std::uint8_t, 8>& random_bytes) {
    std::uint64_t token = 0;
    // The first byte is the lowest: bytes 1, 2 and then six zeros give 1 + 2 x 256 = 513. The
    // widening comes before the shift, since a shift of up to 56 bits would not fit an int.
    for (std::size_t i = 0; i < 8; ++i) token |= std::uint64_t{random_bytes[i]} << (8 * i);
    return token == 0 ? 1 : token;
}

void write_item_stack(const std::optional<ItemStack>& stack, net_state::NetWriter& writer) {
    WriteStream s(writer);
    // The shared template takes a mutable reference because reading fills it. A step added there
    // that alters its argument must stay in the reading branch, or this cast would let it change a
    // caller's const stack.
    serialize_stack(s, const_cast<std::optional<ItemStack>&>(stack), 0);  // writing changes nothing
}

// The starting depth counts towards the nesting limit, so a caller that is already inside a stack
// must pass its own level. Unlike the decoding of a message, this leaves any bytes after the stack
// in the reader for the caller.
Result<std::optional<ItemStack>> read_item_stack(net_state::NetReader& reader, int depth) {
    ReadStream s(reader);
    std::optional<ItemStack> stack;
    serialize_stack(s, stack, depth);
    if (Status st = s.status(); st.failed()) return std::move(*st);
    return stack;
}

void write_happening(const Happening& happening, net_state::NetWriter& writer) {
    write_record(happening, writer);
}

Result<Happening> read_happening(net_state::NetReader& reader) {
    return read_record<Happening>(reader);
}

}  // namespace protocol
}  // namespace korvale
