#include "protocol/server_message.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "net_state/state_error.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvale {

namespace {

constexpr int max_name_letters = 24;

void write_text_list(std::span<const std::string> texts, net_state::NetWriter& w) {
    w.write_u32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& t : texts) w.write_str(t);
}

Result<std::vector<std::string>> read_text_list(net_state::NetReader& r) {
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    std::vector<std::string> texts;
    texts.reserve(*count / 4);  // every text takes at least its 4-byte length
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto t = r.read_word_text();
        if (!t) return t.take_error();
        texts.push_back(std::move(*t));
    }
    return texts;
}

void write_opt_text(const std::optional<std::string>& text, net_state::NetWriter& w) {
    w.write_bool(text.has_value());
    if (text) w.write_str(*text);
}

Result<std::optional<std::string>> read_opt_text(net_state::NetReader& r) {
    auto present = r.read_bool();
    if (!present) return present.take_error();
    if (!*present) return std::optional<std::string>{};
    auto text = r.read_word_text();
    if (!text) return text.take_error();
    return std::optional<std::string>{std::move(*text)};
}

void write_refusal(const Refusal& refusal, net_state::NetWriter& w) {
    w.write_u8(static_cast<std::uint8_t>(refusal.reason));
    if (refusal.reason == Refusal::Reason::version) {
        w.write_u16(refusal.host_version);
        w.write_u16(refusal.client_version);
    }
}

Result<Refusal> read_refusal(net_state::NetReader& r) {
    auto reason = r.read_u8();
    if (!reason) return reason.take_error();
    if (*reason > static_cast<std::uint8_t>(Refusal::Reason::newer_character))
        return net_state::unknown_variant("refusal", *reason);
    Refusal refusal{.reason = static_cast<Refusal::Reason>(*reason)};
    if (refusal.reason == Refusal::Reason::version) {
        auto host = r.read_u16();
        if (!host) return host.take_error();
        auto client = r.read_u16();
        if (!client) return client.take_error();
        refusal.host_version = *host;
        refusal.client_version = *client;
    }
    return refusal;
}

void write_inventory(const InventoryUpdate& v, net_state::NetWriter& w) {
    w.write_bool(v.equipment.has_value());
    if (v.equipment) {
        w.write_u32(static_cast<std::uint32_t>(v.equipment->slots.size()));
        for (const auto& [name, stack] : v.equipment->slots) {
            w.write_str(name);
            protocol::write_item_stack(stack, w);
        }
        w.write_str(v.equipment->wield_slot);
    }
    w.write_u32(static_cast<std::uint32_t>(v.held_out.size()));
    for (const HeldOutView& h : v.held_out) {
        w.write_str(h.item);
        w.write_str(h.slot_path);
        w.write_str(h.screen);
        w.write_u32(h.hands);
    }
    write_opt_text(v.looks_through, w);
}

Result<InventoryUpdate> read_inventory(net_state::NetReader& r) {
    InventoryUpdate v;
    auto has_equipment = r.read_bool();
    if (!has_equipment) return has_equipment.take_error();
    if (*has_equipment) {
        EquipmentView e;
        auto count = r.read_list_len();
        if (!count) return count.take_error();
        e.slots.reserve(*count / 5);  // a slot takes at least a 4-byte name length and a present byte
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto name = r.read_word_text();
            if (!name) return name.take_error();
            auto stack = protocol::read_item_stack(r, 0);
            if (!stack) return stack.take_error();
            e.slots.emplace_back(std::move(*name), std::move(*stack));
        }
        auto wield = r.read_word_text();
        if (!wield) return wield.take_error();
        e.wield_slot = std::move(*wield);
        v.equipment = std::move(e);
    }
    auto held_count = r.read_list_len();
    if (!held_count) return held_count.take_error();
    v.held_out.reserve(*held_count / 16);  // three text lengths and a u32
    for (std::uint32_t i = 0; i < *held_count; ++i) {
        HeldOutView h;
        auto item = r.read_word_text();
        if (!item) return item.take_error();
        auto path = r.read_word_text();
        if (!path) return path.take_error();
        auto screen = r.read_word_text();
        if (!screen) return screen.take_error();
        auto hands = r.read_u32();
        if (!hands) return hands.take_error();
        h.item = std::move(*item);
        h.slot_path = std::move(*path);
        h.screen = std::move(*screen);
        h.hands = *hands;
        v.held_out.push_back(std::move(h));
    }
    auto looks = read_opt_text(r);
    if (!looks) return looks.take_error();
    v.looks_through = std::move(*looks);
    return v;
}

void write_party(const PartyView& p, net_state::NetWriter& w) {
    w.write_bool(p.available);
    w.write_u32(p.note_number);
    w.write_u32(static_cast<std::uint32_t>(p.members.size()));
    for (const auto& [name, flag] : p.members) {
        w.write_str(name);
        w.write_bool(flag);
    }
    write_opt_text(p.invited_by, w);
    w.write_str(p.note);
}

Result<PartyView> read_party(net_state::NetReader& r) {
    PartyView p;
    auto available = r.read_bool();
    if (!available) return available.take_error();
    auto note_number = r.read_u32();
    if (!note_number) return note_number.take_error();
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    p.available = *available;
    p.note_number = *note_number;
    p.members.reserve(*count / 5);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = r.read_word_text();
        if (!name) return name.take_error();
        auto flag = r.read_bool();
        if (!flag) return flag.take_error();
        p.members.emplace_back(std::move(*name), *flag);
    }
    auto invited_by = read_opt_text(r);
    if (!invited_by) return invited_by.take_error();
    auto note = r.read_word_text();
    if (!note) return note.take_error();
    p.invited_by = std::move(*invited_by);
    p.note = std::move(*note);
    return p;
}

void write_quests(const QuestJournal& j, net_state::NetWriter& w) {
    w.write_u32(static_cast<std::uint32_t>(j.under_way.size()));
    for (const QuestView& q : j.under_way) {
        w.write_str(q.name);
        w.write_u8(static_cast<std::uint8_t>(q.stage));
        w.write_u32(static_cast<std::uint32_t>(q.goals.size()));
        for (const auto& goal : q.goals) w.write_u32_pair(goal);
        w.write_str(q.why);
        w.write_str(q.text_a);
        w.write_str(q.text_b);
    }
    write_text_list(j.can_take, w);
    w.write_text_u32_list(j.done);
    w.write_u32(j.experience);
    w.write_u32(j.notice_number);
    w.write_str(j.notice);
}

Result<QuestJournal> read_quests(net_state::NetReader& r) {
    QuestJournal j;
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    j.under_way.reserve(*count / 21);  // name, stage, goal count and three texts
    for (std::uint32_t i = 0; i < *count; ++i) {
        QuestView q;
        auto name = r.read_word_text();
        if (!name) return name.take_error();
        auto stage = r.read_u8();
        if (!stage) return stage.take_error();
        if (*stage > static_cast<std::uint8_t>(QuestStage::Lost))
            return net_state::unknown_variant("quest's stage", *stage);
        auto goals = r.read_list_len();
        if (!goals) return goals.take_error();
        q.goals.reserve(*goals / 8);
        for (std::uint32_t g = 0; g < *goals; ++g) {
            auto goal = r.read_u32_pair();
            if (!goal) return goal.take_error();
            q.goals.push_back(*goal);
        }
        auto why = r.read_word_text();
        if (!why) return why.take_error();
        auto text_a = r.read_word_text();
        if (!text_a) return text_a.take_error();
        auto text_b = r.read_word_text();
        if (!text_b) return text_b.take_error();
        q.name = std::move(*name);
        q.stage = static_cast<QuestStage>(*stage);
        q.why = std::move(*why);
        q.text_a = std::move(*text_a);
        q.text_b = std::move(*text_b);
        j.under_way.push_back(std::move(q));
    }
    auto can_take = read_text_list(r);
    if (!can_take) return can_take.take_error();
    auto done = r.read_word_list();
    if (!done) return done.take_error();
    auto experience = r.read_u32();
    if (!experience) return experience.take_error();
    auto notice_number = r.read_u32();
    if (!notice_number) return notice_number.take_error();
    auto notice = r.read_word_text();
    if (!notice) return notice.take_error();
    j.can_take = std::move(*can_take);
    j.done = std::move(*done);
    j.experience = *experience;
    j.notice_number = *notice_number;
    j.notice = std::move(*notice);
    return j;
}

void write_markers(const std::vector<QuestMarker>& markers, net_state::NetWriter& w) {
    w.write_u32(static_cast<std::uint32_t>(markers.size()));
    for (const QuestMarker& m : markers) {
        w.write_u8(static_cast<std::uint8_t>(m.kind));
        w.opt_u32(m.object);
        w.write_vec3(m.position);
        w.write_str(m.label);
        w.write_bool(m.flag);
    }
}

Result<std::vector<QuestMarker>> read_markers(net_state::NetReader& r) {
    auto count = r.read_list_len();
    if (!count) return count.take_error();
    std::vector<QuestMarker> markers;
    markers.reserve(*count / 19);  // kind, option tag, vec3, text length, flag
    for (std::uint32_t i = 0; i < *count; ++i) {
        QuestMarker m;
        auto kind = r.read_u8();
        if (!kind) return kind.take_error();
        if (*kind > static_cast<std::uint8_t>(MarkKind::own))
            return net_state::unknown_variant("mark", *kind);
        auto object = r.read_opt_u32();
        if (!object) return object.take_error();
        auto position = r.read_vec3();
        if (!position) return position.take_error();
        auto label = r.read_word_text();
        if (!label) return label.take_error();
        auto flag = r.read_bool();
        if (!flag) return flag.take_error();
        m.kind = static_cast<MarkKind>(*kind);
        m.object = *object;
        m.position = *position;
        m.label = std::move(*label);
        m.flag = *flag;
        markers.push_back(std::move(m));
    }
    return markers;
}

struct Encoder {
    net_state::NetWriter& w;

    void operator()(const ServerMessage::Welcome& m) const {
        w.write_u8(0);
        w.write_u32(m.player);
        w.write_u32(m.frame);
        w.write_str(m.map);
        w.write_u64(m.token);
    }
    void operator()(const ServerMessage::Refused& m) const {
        w.write_u8(1);
        write_refusal(m.refusal, w);
    }
    void operator()(const ServerMessage::Mirror& m) const {
        w.write_u8(2);
        w.write_byte_list(m.snapshot);
    }
    void operator()(const Happening& m) const {
        w.write_u8(3);
        protocol::write_happening(m, w);
    }
    void operator()(const ServerMessage::SentAway& m) const {
        w.write_u8(4);
        w.write_str(m.reason);
    }
    void operator()(const ServerMessage::MoverStates& m) const {
        w.write_u8(5);
        w.write_u32(m.number);
        protocol::write_mover_states(m.states, w);
    }
    void operator()(const InventoryUpdate& m) const {
        w.write_u8(6);
        write_inventory(m, w);
    }
    void operator()(const ServerMessage::Snapshot& m) const {
        w.write_u8(7);
        w.write_byte_list(m.snapshot);
    }
    void operator()(const ServerMessage::ModuleStates& m) const {
        w.write_u8(8);
        w.write_u32(m.id);
        w.write_u32(static_cast<std::uint32_t>(m.states.size()));
        for (const auto& [module, state] : m.states) {
            w.write_u8(module);
            w.write_byte_list(state);
        }
    }
    void operator()(const ServerMessage::Enters& m) const {
        w.write_u8(9);
        w.write_u32(m.id);
        w.write_str(m.class_name);
        w.write_byte_list(m.description);
    }
    void operator()(const ServerMessage::Gone& m) const {
        w.write_u8(10);
        w.write_u32(m.id);
    }
    void operator()(const ServerMessage::Name& m) const {
        w.write_u8(11);
        w.write_u32(m.id);
        w.write_str(m.name);
    }
    void operator()(const PartyView& m) const {
        w.write_u8(12);
        write_party(m, w);
    }
    void operator()(const ServerMessage::Handoff& m) const {
        w.write_u8(13);
        w.write_byte_list(m.pass);
        w.write_str(m.text);
    }
    void operator()(const QuestJournal& m) const {
        w.write_u8(14);
        write_quests(m, w);
    }
    void operator()(const std::vector<QuestMarker>& m) const {
        w.write_u8(15);
        write_markers(m, w);
    }
    void operator()(const ServerMessage::Delay& m) const {
        w.write_u8(16);
        w.write_f32(m.seconds);
    }
    void operator()(const ServerMessage::Chat& m) const {
        w.write_u8(17);
        protocol::write_chat_channel(m.channel, w);
        w.write_str(m.sender);
        w.write_str(m.second);
        w.write_str(m.line);
    }
};

using Body = ServerMessage::Body;

Result<Body> read_body(net_state::NetReader& r) {
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    switch (*kind) {
        case 0: {
            auto player = r.read_u32();
            if (!player) return player.take_error();
            auto frame = r.read_u32();
            if (!frame) return frame.take_error();
            auto map = r.read_word_text();
            if (!map) return map.take_error();
            auto token = r.read_u64();
            if (!token) return token.take_error();
            return Body{ServerMessage::Welcome{
                .player = *player, .frame = *frame, .map = std::move(*map), .token = *token}};
        }
        case 1: {
            auto refusal = read_refusal(r);
            if (!refusal) return refusal.take_error();
            return Body{ServerMessage::Refused{*refusal}};
        }
        case 2: {
            auto bytes = r.read_byte_list();
            if (!bytes) return bytes.take_error();
            return Body{ServerMessage::Mirror{std::move(*bytes)}};
        }
        case 3: {
            auto happening = protocol::read_happening(r);
            if (!happening) return happening.take_error();
            return Body{std::move(*happening)};
        }
        case 4: {
            auto reason = r.read_word_text();
            if (!reason) return reason.take_error();
            return Body{ServerMessage::SentAway{std::move(*reason)}};
        }
        case 5: {
            auto number = r.read_u32();
            if (!number) return number.take_error();
            auto states = protocol::read_mover_states(r);
            if (!states) return states.take_error();
            return Body{ServerMessage::MoverStates{.number = *number, .states = std::move(*states)}};
        }
        case 6: {
            auto view = read_inventory(r);
            if (!view) return view.take_error();
            return Body{std::move(*view)};
        }
        case 7: {
            auto bytes = r.read_byte_list();
            if (!bytes) return bytes.take_error();
            return Body{ServerMessage::Snapshot{std::move(*bytes)}};
        }
        case 8: {
            ServerMessage::ModuleStates m;
            auto id = r.read_u32();
            if (!id) return id.take_error();
            auto count = r.read_list_len();
            if (!count) return count.take_error();
            m.id = *id;
            m.states.reserve(*count / 5);  // a module byte and a 4-byte length
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto module = r.read_u8();
                if (!module) return module.take_error();
                auto state = r.read_byte_list();
                if (!state) return state.take_error();
                m.states.emplace_back(*module, std::move(*state));
            }
            return Body{std::move(m)};
        }
        case 9: {
            auto id = r.read_u32();
            if (!id) return id.take_error();
            auto class_name = r.read_word_text();
            if (!class_name) return class_name.take_error();
            auto description = r.read_byte_list();
            if (!description) return description.take_error();
            return Body{ServerMessage::Enters{
                .id = *id, .class_name = std::move(*class_name), .description = std::move(*description)}};
        }
        case 10: {
            auto id = r.read_u32();
            if (!id) return id.take_error();
            return Body{ServerMessage::Gone{*id}};
        }
        case 11: {
            auto id = r.read_u32();
            if (!id) return id.take_error();
            auto name = r.read_word_text();
            if (!name) return name.take_error();
            return Body{ServerMessage::Name{.id = *id, .name = std::move(*name)}};
        }
        case 12: {
            auto party = read_party(r);
            if (!party) return party.take_error();
            return Body{std::move(*party)};
        }
        case 13: {
            auto pass = r.read_byte_list();
            if (!pass) return pass.take_error();
            auto text = r.read_word_text();
            if (!text) return text.take_error();
            return Body{ServerMessage::Handoff{.pass = std::move(*pass), .text = std::move(*text)}};
        }
        case 14: {
            auto journal = read_quests(r);
            if (!journal) return journal.take_error();
            return Body{std::move(*journal)};
        }
        case 15: {
            auto markers = read_markers(r);
            if (!markers) return markers.take_error();
            return Body{std::move(*markers)};
        }
        case 16: {
            auto seconds = r.read_f32();
            if (!seconds) return seconds.take_error();
            return Body{ServerMessage::Delay{*seconds}};
        }
        case 17: {
            auto channel = protocol::read_chat_channel(r);
            if (!channel) return channel.take_error();
            auto sender = r.read_word_text();
            if (!sender) return sender.take_error();
            auto second = r.read_word_text();
            if (!second) return second.take_error();
            auto line = r.read_word_text();
            if (!line) return line.take_error();
            return Body{ServerMessage::Chat{.channel = *channel,
                                            .sender = std::move(*sender),
                                            .second = std::move(*second),
                                            .line = std::move(*line)}};
        }
        default:
            return net_state::unknown_variant("message", *kind);
    }
}

}  // namespace

std::string Refusal::text() const {
    switch (reason) {
        case Reason::version:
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
    return {};
}

std::vector<std::uint8_t> ServerMessage::encode() const {
    net_state::NetWriter w;
    std::visit(Encoder{w}, body);
    return w.take_bytes();
}

Result<ServerMessage> ServerMessage::decode(std::span<const std::uint8_t> payload) {
    net_state::NetReader r(payload);
    auto body = read_body(r);
    if (!body) return body.take_error();
    if (Status left = net_state::check_all_read(r); left.failed()) return std::move(*left);
    return ServerMessage{std::move(*body)};
}

std::uint8_t wire_kind(const ServerMessage& message) {
    // Wire kinds in the order of the variants.
    static constexpr std::uint8_t kinds[] = {0, 1, 2, 7, 8, 9, 10, 11, 3, 5, 6, 4, 12, 14, 15, 17, 13, 16};
    static_assert(std::size(kinds) == std::variant_size_v<ServerMessage::Body>);
    return kinds[message.body.index()];
}

int channel_of(const ServerMessage& message) {
    const std::uint8_t kind = wire_kind(message);
    return kind == 2 || kind == 7 ? 0 : 1;
}

namespace protocol {

std::uint64_t reconnect_token(const std::array<std::uint8_t, 8>& random_bytes) {
    std::uint64_t token = 0;
    for (std::size_t i = 0; i < 8; ++i) token |= std::uint64_t{random_bytes[i]} << (8 * i);
    return token == 0 ? 1 : token;
}

void write_item_stack(const std::optional<ItemStack>& stack, net_state::NetWriter& w) {
    w.write_bool(stack.has_value());
    if (!stack) return;
    w.write_str(stack->item);
    w.write_u32(stack->count);
    w.write_f32(stack->money);
    w.write_u32(static_cast<std::uint32_t>(stack->holds.size()));
    for (const std::optional<ItemStack>& inner : stack->holds) write_item_stack(inner, w);
}

Result<std::optional<ItemStack>> read_item_stack(net_state::NetReader& r, int depth) {
    auto present = r.read_bool();
    if (!present) return present.take_error();
    if (!*present) return std::optional<ItemStack>{};
    // The depth bounds the recursion whatever the message holds.
    if (depth > max_stack_depth) return Error{"bags in bags in bags"};
    ItemStack stack;
    auto item = r.read_word_text();
    if (!item) return item.take_error();
    auto count = r.read_u32();
    if (!count) return count.take_error();
    auto money = r.read_f32();
    if (!money) return money.take_error();
    auto slots = r.read_u32();
    if (!slots) return slots.take_error();
    if (*slots > r.remaining()) return Error{fmt::format("{} slots can't fit", *slots)};
    stack.item = std::move(*item);
    stack.count = *count;
    stack.money = *money;
    // Reserve little: each nesting level may claim as many slots as bytes are left, and reserving all of
    // them at every level would cost far more memory than the message holds.
    stack.holds.reserve(std::min<std::uint32_t>(*slots, 16));
    for (std::uint32_t i = 0; i < *slots; ++i) {
        auto inner = read_item_stack(r, depth + 1);
        if (!inner) return inner.take_error();
        stack.holds.push_back(std::move(*inner));
    }
    return std::optional<ItemStack>{std::move(stack)};
}

void write_happening(const Happening& h, net_state::NetWriter& w) {
    w.write_u32(h.target);
    w.write_bool(h.module.has_value());
    if (h.module) w.write_u8(*h.module);
    w.write_u8(static_cast<std::uint8_t>(h.body.index()));
    if (const auto* e = std::get_if<Happening::Event>(&h.body)) {
        w.write_word(e->word);
        w.write_vec3(e->point);
        w.write_vec3(e->direction);
        w.write_f32(e->magnitude);
        w.write_option_vec3_pair(e->second);
    } else {
        const auto& hit = std::get<Happening::Hit>(h.body);
        w.write_u32(hit.hit);
        w.write_f32(hit.amount);
        w.write_vec3(hit.point);
        w.write_vec3(hit.direction);
        w.write_word(hit.kind);
        w.write_f32(hit.taken);
        w.write_bool(hit.downed);
        w.write_u32(hit.serial);
    }
}

Result<Happening> read_happening(net_state::NetReader& r) {
    Happening h;
    auto target = r.read_u32();
    if (!target) return target.take_error();
    auto has_module = r.read_bool();
    if (!has_module) return has_module.take_error();
    h.target = *target;
    if (*has_module) {
        auto module = r.read_u8();
        if (!module) return module.take_error();
        h.module = *module;
    }
    auto kind = r.read_u8();
    if (!kind) return kind.take_error();
    if (*kind == 0) {
        Happening::Event e;
        auto word = r.read_word();
        if (!word) return word.take_error();
        auto point = r.read_vec3();
        if (!point) return point.take_error();
        auto direction = r.read_vec3();
        if (!direction) return direction.take_error();
        auto magnitude = r.read_f32();
        if (!magnitude) return magnitude.take_error();
        auto second = r.read_option_vec3_pair();
        if (!second) return second.take_error();
        e.word = *word;
        e.point = *point;
        e.direction = *direction;
        e.magnitude = *magnitude;
        e.second = *second;
        h.body = e;
        return h;
    }
    if (*kind == 1) {
        Happening::Hit hit;
        auto id = r.read_u32();
        if (!id) return id.take_error();
        auto amount = r.read_f32();
        if (!amount) return amount.take_error();
        auto point = r.read_vec3();
        if (!point) return point.take_error();
        auto direction = r.read_vec3();
        if (!direction) return direction.take_error();
        auto word = r.read_word();
        if (!word) return word.take_error();
        auto taken = r.read_f32();
        if (!taken) return taken.take_error();
        auto downed = r.read_bool();
        if (!downed) return downed.take_error();
        auto serial = r.read_u32();
        if (!serial) return serial.take_error();
        hit.hit = *id;
        hit.amount = *amount;
        hit.point = *point;
        hit.direction = *direction;
        hit.kind = *word;
        hit.taken = *taken;
        hit.downed = *downed;
        hit.serial = *serial;
        h.body = hit;
        return h;
    }
    return net_state::unknown_variant("happening", *kind);
}

}  // namespace protocol
}  // namespace korvale
