#include "protocol/server_message.h"

#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "tests/protocol/alloc_watch.h"
#include "tests/protocol/message_checks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stack holding one stack in its first slot, `levels` levels deep in all.
std::optional<ItemStack> nested(int levels) {
    ItemStack stack{.item = "bag", .holds = {std::nullopt}, .count = 1, .money = 0.0f};
    if (levels > 1) stack.holds[0] = nested(levels - 1);
    return stack;
}

InventoryUpdate sample_inventory() {
    return InventoryUpdate{
        .equipment =
            EquipmentView{.slots = {{"back", nested(3)},
                                    {"hands", std::nullopt},
                                    {"belt", ItemStack{.item = "purse", .count = 1, .money = 12.5f}}},
                          .wield_slot = "hands"},
        .held_out = {{.item = "torch", .slot_path = "belt/0", .screen = "", .hands = 1}},
        .looks_through = "back/1"};
}

QuestJournal sample_journal() {
    return QuestJournal{.under_way = {{.name = "wolves",
                                       .stage = QuestStage::Done,
                                       .goals = {{3, 5}, {1, 1}},
                                       .why = "the farmer asked",
                                       .warn = "a",
                                       .count = "b"}},
                        .can_take = {"bread", "mill"},
                        .done = {{"well", 2}},
                        .experience = 1200,
                        .notice_number = 4,
                        .notice = "Quest done."};
}

TEST(ServerMessage, EveryKindRoundTrips) {
    using SM = ServerMessage;
    const Happening event{.target = 0x1000002,
                          .module = 3,
                          .body = Happening::Event{.word = net_state::NameInterner::intern("shot"),
                                                   .point = Vec3(1, 2, 3),
                                                   .direction = Vec3(0, 0, 1),
                                                   .magnitude = 4.0f,
                                                   .second = std::pair{Vec3(5, 6, 7), Vec3(1, 0, 0)}}};
    const Happening hit{.target = 9,
                        .body = Happening::Hit{.hit = net_state::no_net_id,
                                               .amount = 30.0f,
                                               .point = Vec3(1, 1, 1),
                                               .direction = Vec3(0, -1, 0),
                                               .kind = net_state::NameInterner::intern("bullet"),
                                               .taken = 25.0f,
                                               .downed = true,
                                               .serial = 77}};
    struct Case {
        const char* name;
        SM::Body body;
        std::size_t size;  // 0: not stated
        std::uint8_t kind;
        int channel;
    };
    const Case cases[] = {
        {"welcome", SM::Welcome{.player = 5, .frame = 100, .map = "isle", .token = 0}, 1 + 4 + 4 + 8 + 8, 0,
         1},
        {"refused by version",
         SM::Refused{{.reason = Refusal::Reason::version, .host_version = 20, .client_version = 21}}, 6, 1,
         1},
        {"refused as full", SM::Refused{{.reason = Refusal::Reason::full}}, 2, 1, 1},
        {"mirror", SM::Mirror{{1, 2, 3}}, 8, 2, 0},
        {"event", event, 0, 3, 1},
        {"hit", hit, 1 + 4 + 1 + 1 + 4 + 4 + 12 + 12 + 10 + 4 + 1 + 4, 3, 1},
        {"sent away", SM::SentAway{"Kicked."}, 1 + 4 + 7, 4, 1},
        {"mover states", SM::MoverStates{.number = 3, .states = {{.id = 1, .module = 2, .bytes = {9}}}},
         1 + 4 + 4 + 4 + 1 + 5, 5, 1},
        {"inventory", sample_inventory(), 0, 6, 1},
        {"no inventory", InventoryUpdate{}, 1 + 1 + 4 + 1, 6, 1},
        {"snapshot", SM::Snapshot{{0xFF}}, 6, 7, 0},
        {"module states", SM::ModuleStates{.id = 4, .states = {{0, {1, 2}}, {3, {}}}}, 1 + 4 + 4 + 7 + 5, 8,
         1},
        {"enters", SM::Enters{.id = 0x1000000, .class_name = "crate", .description = {0, 0}}, 1 + 4 + 9 + 6,
         9, 1},
        {"gone", SM::Gone{7}, 5, 10, 1},
        {"name", SM::Name{.id = 7, .name = "Ann"}, 1 + 4 + 7, 11, 1},
        {"party",
         PartyView{.available = true,
                   .note_number = 2,
                   .members = {{"Ann", true}, {"Bo", false}},
                   .invited_by = "Cy",
                   .note = "Bo joined."},
         0, 12, 1},
        {"handoff", SM::Handoff{.pass = {1, 2, 3, 4}, .text = "north"}, 1 + 8 + 9, 13, 1},
        {"quests", sample_journal(), 0, 14, 1},
        {"quest marks",
         std::vector<QuestMarker>{{.kind = MarkKind::giver, .object = 3, .position = Vec3(1, 2, 3)},
                                  {.kind = MarkKind::own, .label = "camp", .flag = true}},
         1 + 4 + (1 + 5 + 12 + 4 + 1) + (1 + 1 + 12 + 8 + 1), 15, 1},
        {"delay", SM::Delay{0.1f}, 5, 16, 1},
        {"chat", SM::Chat{.channel = ChatChannel::Whisper, .sender = "Ann", .second = "Bo", .line = "hi"},
         1 + 1 + 7 + 6 + 6, 17, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(ServerMessage{c.body}, c.kind, c.channel, c.size);
    }
}

TEST(ServerMessage, SmallForms) {
    net_state::NetWriter empty_slot;
    protocol::write_item_stack(std::nullopt, empty_slot);
    EXPECT_EQ(empty_slot.bytes(), Bytes{0});

    net_state::NetWriter whole;
    protocol::write_happening(Happening{.target = 1}, whole);
    EXPECT_EQ(whole.bytes()[4], 0);  // no module: one 0 byte after the target
    EXPECT_EQ(whole.bytes()[5], 0);  // then the body kind
    net_state::NetWriter addressed;
    protocol::write_happening(Happening{.target = 1, .module = 3}, addressed);
    EXPECT_EQ(addressed.bytes()[4], 1);
    EXPECT_EQ(addressed.bytes()[5], 3);
}

TEST(ServerMessage, ReconnectTokensAreNeverZero) {
    EXPECT_EQ(protocol::reconnect_token({0, 0, 0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_EQ(protocol::reconnect_token({1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ull);
}

TEST(Refusal, TextsThePlayerSees) {
    using R = Refusal::Reason;
    struct Case {
        Refusal refusal;
        const char* text;
    };
    const Case cases[] = {
        {{R::version, 20, 21}, "This server is older than your game: it has to be updated first."},
        {{R::version, 20, 20}, "This server is older than your game: it has to be updated first."},
        {{R::version, 20, 19}, "This server is newer than your game. Please update the game."},
        {{R::build}, "This server runs another build of the game. Please update the game."},
        {{R::content},
         "Your game's files for this map differ from the server's. Please update or repair the game."},
        {{R::name}, "That name won't do: 1 to 24 letters (a to z), digits, spaces, - or _."},
        {{R::full}, "This server is full. Try again in a moment."},
        {{R::pass}, "The server can't read your pass. Log in again."},
        {{R::elsewhere_still}, "Your character is still in another world. Try again in a moment."},
        {{R::no_character}, "Your character can't be fetched right now. Try again in a moment."},
        {{R::newer_character},
         "Your character was last played in a newer version of the game. This server has to be updated "
         "first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.refusal.text(), c.text);
    }
}

Bytes inventory_with(const std::optional<ItemStack>& stack) {
    return ServerMessage{InventoryUpdate{.equipment = EquipmentView{.slots = {{"back", stack}}}}}.encode();
}

TEST(ServerMessage, RefusesWhatDoesNotRead) {
    Bytes journal = ServerMessage{sample_journal()}.encode();
    journal[1 + 4 + 4 + 6] = 3;  // the first quest's stage
    Bytes marks = ServerMessage{std::vector<QuestMarker>{QuestMarker{}}}.encode();
    marks[5] = 3;
    Bytes happening = ServerMessage{Happening{}}.encode();
    happening[6] = 2;
    Bytes chat = ServerMessage{ServerMessage::Chat{}}.encode();
    chat[1] = 6;
    Bytes slots = inventory_with(ItemStack{.item = "bag", .holds = {std::nullopt, std::nullopt}});
    slots[1 + 1 + 4 + 8 + 1 + 7 + 4 + 4] = 200;  // the slot count
    Bytes gone_extra = ServerMessage{ServerMessage::Gone{1}}.encode();
    gone_extra.push_back(0);
    gone_extra.push_back(0);
    Bytes refusal_bool = ServerMessage{PartyView{}}.encode();
    refusal_bool[1] = 7;
    Bytes refused_word =
        ServerMessage{Happening{.body = Happening::Event{.word = net_state::NameInterner::intern(
                                                             "a word that is not a word!")}}}
            .encode();
    refused_word[1 + 4 + 1 + 1 + 4 + 1] = '\t';

    struct Case {
        const char* name;
        Bytes payload;
        const char* error;
    };
    const Case cases[] = {
        {"kind 18", {18}, "no message 18"},
        {"refusal 9", {1, 9}, "no refusal 9"},
        {"refusal 0 cut short", {1, 0, 20, 0}, "it ends too soon"},
        {"happening body 2", happening, "no happening 2"},
        {"quest's stage 3", journal, "no quest's stage 3"},
        {"mark 3", marks, "no mark 3"},
        {"channel 6", chat, "no channel 6"},
        {"stacks 9 deep", inventory_with(nested(9)), nullptr},
        {"stacks 10 deep", inventory_with(nested(10)), "bags in bags in bags"},
        {"slots that can't fit", slots, "200 slots can't fit"},
        {"bytes left over", gone_extra, "2 bytes left over"},
        {"a bool of 7", refusal_bool, "7 isn't true or false"},
        {"a word the interner refuses", refused_word, "a word it can't take: a\tword that is not a word!"},
        {"a list that can't fit", {15, 0xFF, 0xFF, 0, 0}, "a list of 65535 can't fit in 0 bytes"},
        {"a snapshot that can't fit", {7, 10, 0, 0, 0, 1}, "a list of 10 can't fit in 1 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ServerMessage::decode(c.payload);
        if (c.error == nullptr) {
            EXPECT_TRUE(got.ok()) << got.error();
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// An inventory whose one equipment slot holds stacks nested `levels` deep, each claiming as many slots
// as bytes are left, followed by `padding` empty slots.
Bytes greedy_stacks(int levels, std::size_t padding) {
    net_state::NetWriter w;
    w.write_u8(6);
    w.write_bool(true);
    w.write_u32(1);
    w.write_str("back");
    const std::size_t per_level = 1 + 4 + 4 + 4 + 4;  // present, name, count, money, slot count
    for (int level = 0; level < levels; ++level) {
        w.write_bool(true);
        w.write_str("");
        w.write_u32(1);
        w.write_f32(0.0f);
        const std::size_t left = std::size_t(levels - level - 1) * per_level + padding;
        w.write_u32(std::uint32_t(left));
    }
    Bytes b = w.take_bytes();
    b.resize(b.size() + padding, 0);
    return b;
}

TEST(ServerMessage, HostileAndCutPayloadsHoldLittleMemory) {
    std::vector<Bytes> seeds;
    for (const ServerMessage::Body& body : std::vector<ServerMessage::Body>{
             ServerMessage::Welcome{.player = 5, .frame = 1, .map = "isle", .token = 9},
             ServerMessage::Refused{
                 {.reason = Refusal::Reason::version, .host_version = 20, .client_version = 1}},
             ServerMessage::Mirror{{1, 2, 3}},
             Happening{.target = 2,
             .module = 1,
             .body = Happening::Event{.word = net_state::NameInterner::intern("shot"),
                     .second = std::pair{Vec3(1, 2, 3), Vec3(0, 1, 0)}}},
             Happening{.target = 2,
             .body = Happening::Hit{.kind = net_state::NameInterner::intern("bullet")}},
             ServerMessage::MoverStates{.number = 1, .states = {{.id = 1, .module = 2, .bytes = {3}}}},
             sample_inventory(),
             ServerMessage::ModuleStates{.id = 4, .states = {{0, {1, 2}}, {3, {}}}},
             ServerMessage::Enters{.id = 3, .class_name = "crate", .description = {0, 1}},
             PartyView{.available = true, .members = {{"Ann", true}}, .invited_by = "Bo", .note = "n"},
             ServerMessage::Handoff{.pass = {1, 2}, .text = "north"},
             sample_journal(),
             std::vector<QuestMarker>{{.kind = MarkKind::own, .object = 3, .label = "camp"}},
             ServerMessage::Chat{.channel = ChatChannel::Say, .sender = "Ann", .line = "hi"},
         })
        seeds.push_back(ServerMessage{body}.encode());

    // The watch sees allocations.
    alloc_watch::start();
    alloc_watch::probe(5000);
    ASSERT_GE(alloc_watch::stop(), 5000u);

    std::mt19937 rng(21);
    std::vector<Bytes> inputs = {greedy_stacks(9, 65536), greedy_stacks(10, 4096)};
    for (int i = 0; i < 4000; ++i) inputs.push_back(alloc_watch::mutate(seeds[rng() % seeds.size()], rng));
    for (const Bytes& payload : inputs) {
        alloc_watch::start();
        const bool ok = ServerMessage::decode(payload).ok();
        const std::size_t peak = alloc_watch::stop();
        (void)ok;
        ASSERT_LE(peak, alloc_watch::allowed_for(payload.size())) << payload.size() << " bytes";
    }
    EXPECT_EQ(ServerMessage::decode(inputs[0]).error(), "it ends too soon");  // once the slots run out
    EXPECT_EQ(ServerMessage::decode(inputs[1]).error(), "bags in bags in bags");
}

}  // namespace
}  // namespace korvale
