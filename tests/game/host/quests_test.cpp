// Quests on the host, accepted shots and the same account joining twice.

#include "quest_host.h"

#include "game/keep/keep.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace korvale {
namespace {

using scene_test::Scene;

using quest_test::frame;
using quest_test::monday;
using quest_test::QuestHost;
using quest_test::water_quest;

// A module that is down: dead or wrecked.
class Wreck final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{1, 9}; }
    void tick(TickContext&) override {}
    bool is_down() const override { return true; }
};

TEST(HostQuests, AcceptingNeedsTheGiverCloserThanSixMetres) {
    struct Case {
        const char* name;
        Vec3 hero;
        bool taken;
    };
    const Case cases[] = {
        {"5.9 m", Vec3(14.1f, 0.0f, 0.0f), true},
        {"6 m", Vec3(14.0f, 0.0f, 0.0f), false},
        {"20 m", Vec3(0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestHost q;
        q.place("hero", c.hero);
        q.client.quest(Request::Kind::quest_accept, "Water");
        q.client.quest(Request::Kind::quest_accept, "Nothing");
        q.frames(1);
        EXPECT_EQ(q.player().quests.contains("Water"), c.taken);
        EXPECT_EQ(q.player().notice.text, c.taken ? "New quest: Fetch water" : "");
    }
    {
        // A wrecked giver gives nothing and shows no mark.
        QuestHost q;
        q.actor("truck").modules.push_back(ActorModule{.name = "Wreck", .module = std::make_unique<Wreck>()});
        q.place("hero", Vec3(15.0f, 0.0f, 0.0f));
        q.client.quest(Request::Kind::quest_accept, "Water");
        q.frames(20);
        EXPECT_FALSE(q.player().quests.contains("Water"));
        const auto marks = q.client.all<std::vector<QuestMarker>>();
        ASSERT_FALSE(marks.empty());
        EXPECT_TRUE(marks.back().empty());
    }
    QuestHost q;
    q.place("hero", Vec3(15.0f, 0.0f, 0.0f));
    q.player().quests["Water"] = Progress{.goals = {{"wells", 1}}};
    q.client.quest(Request::Kind::quest_accept, "Water");  // under way: refused
    q.frames(1);
    EXPECT_EQ(q.player().quests.at("Water").goals.at("wells"), 1u);
    q.client.quest(Request::Kind::quest_drop, "Water");
    q.frames(1);
    EXPECT_FALSE(q.player().quests.contains("Water"));
}

TEST(HostQuests, RepeatRulesFollowDaysAndMondayWeeks) {
    const std::int64_t day = 86400;
    struct Case {
        const char* name;
        std::uint8_t repeat;
        std::int64_t last;
        std::int64_t now;
        bool allowed;
    };
    const Case cases[] = {
        {"never again", 0, monday - 10 * day, monday, false},
        {"always", 1, monday, monday, true},
        {"daily at 23:59 then 00:00", 2, monday - 60, monday, true},
        {"daily the same day", 2, monday, monday + day - 1, false},
        {"weekly Sunday then Monday", 3, monday - 60, monday, true},
        {"weekly Monday then Sunday", 3, monday, monday + 7 * day - 1, false},
        {"weekly before 1970", 3, -8 * day, -1 * day, true},
        {"another rule always", 7, monday, monday, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisteredQuest quest = water_quest();
        quest.def.repeat = c.repeat;
        const QuestBook book{.done = {{"Water", HandedInQuest{.times = 1, .last = c.last}}}};
        EXPECT_EQ(book.can_accept(quest, c.now), c.allowed);
    }
    RegisteredQuest later = water_quest();
    later.def.required_experience = 10;
    later.def.prerequisites = {"Intro"};
    EXPECT_FALSE((QuestBook{.done = {{"Intro", {}}}, .exp = 9}).can_accept(later, monday));
    EXPECT_FALSE((QuestBook{.exp = 10}).can_accept(later, monday));
    EXPECT_TRUE((QuestBook{.done = {{"Intro", {}}}, .exp = 10}).can_accept(later, monday));
    EXPECT_TRUE((QuestBook{.on = {{"Water", Progress{.stage = Progress::Stage::lost}}}}).can_accept(water_quest(), monday));
}

TEST(HostQuests, HandingInTakesTheItemsPaysTheRewardsAndDropsWhatFindsNoRoom) {
    RegisteredQuest quest = water_quest();
    quest.def.needed_items = {QuestItems{.item = "Canteen", .count = 1}};
    quest.def.reward_items = {QuestItems{.item = "Binoculars", .count = 1}};
    quest.def.money = 10.0f;
    quest.def.experience = 5;
    QuestHost q(quest);
    ItemCatalogue catalogue = *q.host.world.item_catalogue;
    catalogue.at("Canteen").money = 2.0f;  // the first item worth money
    q.host.world.item_catalogue = std::make_shared<const ItemCatalogue>(catalogue);
    q.place("hero", Vec3(16.0f, 0.0f, 0.0f));
    q.player().quests["Water"] = Progress{.goals = {{"wells", 2}}, .stage = Progress::Stage::done};

    q.client.quest(Request::Kind::quest_hand_in, "Water");
    q.frames(1);
    EXPECT_EQ(q.player().notice.text, "Fetch water: you don't have what it takes with you");
    EXPECT_TRUE(q.player().quests.contains("Water"));

    Inventory& inventory = *q.actor("hero").inventory;
    ASSERT_FALSE(Inventory::add_stack(inventory, catalogue, ItemStack::make(catalogue, "Canteen", 1)));
    q.calendar = monday + 77;
    const std::size_t objects = q.host.world.objects.size();
    q.client.quest(Request::Kind::quest_hand_in, "Water");
    q.frames(1);
    EXPECT_EQ(q.player().notice.text, "Fetch water: +10 scrap, +1 Binoculars, +5 exp");
    EXPECT_FALSE(q.player().quests.contains("Water"));
    EXPECT_EQ(q.player().handed_in_quests.at("Water"), (HandedInQuest{.times = 1, .last = monday + 77}));
    EXPECT_EQ(q.player().experience, 5u);
    EXPECT_EQ(inventory::count_named(inventory.slots, "Canteen"), 0u);
    EXPECT_EQ(inventory::count_named(inventory.slots, "Binoculars"), 1u);
    ASSERT_EQ(q.host.world.objects.size(), objects + 1);
    EXPECT_EQ(q.host.world.objects.back().item_stack->item, "Canteen");
    EXPECT_EQ(q.host.world.objects.back().item_stack->count, 5u);  // 10 scrap at 2 each

    // Nothing to pay: "done".
    QuestHost bare;
    bare.place("hero", Vec3(16.0f, 0.0f, 0.0f));
    bare.player().quests["Water"] = Progress{.stage = Progress::Stage::done};
    bare.client.quest(Request::Kind::quest_hand_in, "Water");
    bare.frames(1);
    EXPECT_EQ(bare.player().notice.text, "Fetch water: done");
}

TEST(HostQuests, TheJournalAndMarksAreSentWhenTheyChange) {
    QuestHost q;
    q.frames(20);
    const auto journals = q.client.all<QuestJournal>();
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].can_take, std::vector<std::string>{"Water"});
    auto marks = q.client.all<std::vector<QuestMarker>>();
    ASSERT_EQ(marks.size(), 1u);
    ASSERT_EQ(marks[0].size(), 1u);
    EXPECT_EQ(marks[0][0].kind, MarkKind::giver);
    EXPECT_EQ(marks[0][0].position, Vec3(20.0f, 3.4f, 0.0f));

    // A giver that moves less than 1 m is not sent again; 1 m or more is.
    q.place("truck", Vec3(20.9f, 0.0f, 0.0f));
    q.frames(20);
    EXPECT_EQ(q.client.all<std::vector<QuestMarker>>().size(), 1u);
    q.place("truck", Vec3(21.0f, 0.0f, 0.0f));
    q.frames(20);
    marks = q.client.all<std::vector<QuestMarker>>();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[1][0].position, Vec3(21.0f, 3.4f, 0.0f));

    // Taking the quest changes the journal; a done quest marks its hand-in object, at any distance.
    q.player().quests["Water"] = Progress{.goals = {{"wells", 2}}, .stage = Progress::Stage::done};
    q.place("hero", Vec3(-400.0f, 0.0f, 0.0f));
    q.frames(20);
    const auto now = q.client.all<QuestJournal>();
    ASSERT_EQ(now.size(), 2u);
    ASSERT_EQ(now[1].under_way.size(), 1u);
    EXPECT_EQ(now[1].under_way[0].stage, QuestStage::Done);
    EXPECT_EQ(now[1].under_way[0].goals, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 2}}));
    marks = q.client.all<std::vector<QuestMarker>>();
    ASSERT_EQ(marks.size(), 3u);
    ASSERT_EQ(marks[2].size(), 1u);
    EXPECT_EQ(marks[2][0].kind, MarkKind::hand_in);

    // The marks the player's own quests placed follow, over their objects; one over no object has
    // no NetId.
    q.player().quest_marks = {PlacedMark{.object = "truck", .label = "here", .flag = true},
                              PlacedMark{.object = "nowhere", .label = "lost"}};
    q.frames(20);
    marks = q.client.all<std::vector<QuestMarker>>();
    ASSERT_EQ(marks.size(), 4u);
    ASSERT_EQ(marks[3].size(), 3u);
    const QuestMarker& own = marks[3][1];
    EXPECT_EQ(own.kind, MarkKind::own);
    EXPECT_EQ(own.label, "here");
    EXPECT_TRUE(own.flag);
    EXPECT_EQ(own.object, q.host.world.objects[q.actor("truck").object].net_id);
    EXPECT_EQ(own.position, Vec3(21.0f, 3.4f, 0.0f));
    EXPECT_EQ(marks[3][2].label, "lost");
    EXPECT_FALSE(marks[3][2].object.has_value());
}

TEST(HostQuests, TheHostsWorldRunsTheQuestAndRestockPhases) {
    QuestHost q;
    EXPECT_NE(q.host.world.host_part.phases.quests, nullptr);
    EXPECT_NE(q.host.world.host_part.phases.restock, nullptr);
    q.player().quests["Water"] = Progress{.goals = {{"wells", 2}}};
    q.frames(10);
    EXPECT_EQ(q.player().quests.at("Water").stage, Progress::Stage::done);
    EXPECT_EQ(q.player().notice.text, "Fetch water: done, go and hand it in");
}

TEST(HostShots, AcceptedShotsGoOntoTheWorldsListAtTheirRewoundTime) {
    QuestHost q;
    q.host.content_names.items = {"Pistol"};
    const double now = q.host.now();
    const Vec3 direction = glm::normalize(Vec3(1.0f, 0.0f, 1.0f));
    const auto shot = [&](std::uint32_t number, float offset) {
        return Move{.shot = number, .time_offset = offset, .origin = Vec3(1.0f, 2.0f, 3.0f),
                    .yaw = move_yaw(direction), .pitch = move_pitch(direction), .held_item = 0};
    };
    q.host.moves(0, ClientMessage::Moves{.view_time = now, .moves = {shot(1, -0.1f), shot(2, -0.9f), shot(3, 0.04f)}});
    const std::vector<PendingShot>& shots = q.host.world.host_part.pending_shots;
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0].item, "Pistol");
    EXPECT_EQ(shots[0].shooter, q.player().actor);
    EXPECT_EQ(shots[0].number, 1u);
    EXPECT_EQ(shots[0].origin, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_NEAR(glm::length(shots[0].direction - direction), 0.0f, 1e-3f);
    EXPECT_NEAR(shots[0].time, now - 0.1, 1e-6);
    // Without a ping the reach is 0.1 + delay + 0.15 + 0.05, within the rewind window of 0.2 s.
    EXPECT_NEAR(shots[1].time, now - 0.2, 1e-6);
    EXPECT_NEAR(shots[2].time, now, 1e-9);

    q.host.rewind = false;
    q.host.moves(0, ClientMessage::Moves{.view_time = now, .moves = {shot(4, -0.1f)}});
    EXPECT_EQ(q.host.world.host_part.pending_shots.back().time, now);
}

// A host transport whose connections carry settable passes.
class PassTransport final : public HostTransport {
public:
    std::deque<HostEvent> queued;
    std::map<std::uint64_t, PeerIdentity> passes;
    std::vector<std::uint64_t> disconnected;
    std::map<std::uint64_t, std::vector<ServerMessage>> sent;

    std::vector<HostEvent> events() override { return {std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end())}; }
    void send(std::uint64_t connection, std::uint8_t, Bytes bytes) override {
        Result<ServerMessage> message = ServerMessage::decode(bytes);
        if (message.ok()) sent[connection].push_back(message.value());
    }
    std::optional<PeerIdentity> identity(std::uint64_t connection) const override {
        const auto found = passes.find(connection);
        return found == passes.end() ? std::nullopt : std::optional(found->second);
    }
    void disconnect(std::uint64_t connection) override { disconnected.push_back(connection); }
    void update(const std::function<bool(std::uint64_t)>&) override {}
};

TEST(HostAdmission, TheSameAccountElsewhereIsSentAway) {
    Scene scene;
    scene.start(Scene::yard());
    scene.world.map_path = scene_test::content_dir / "Maps" / "Yard.map.ron";
    auto owned = std::make_unique<PassTransport>();
    PassTransport& transport = *owned;
    Host host = Host::make(std::move(scene.world), std::move(owned), 0, false);
    const auto join = [&](std::uint64_t connection, std::uint64_t account, std::string name) {
        transport.passes[connection] = PassIdentity{.name = std::move(name), .look = {}, .account_id = account, .character_id = 0};
        transport.queued.push_back(host_event::Connected{.connection = connection});
        transport.queued.push_back(host_event::Message{
            .bytes = ClientMessage{.body = ClientMessage::hello("ignored", 0)}.encode(), .connection = connection});
        testing::internal::CaptureStderr();
        host.handle_clients(frame, 60);
        transport.queued.clear();
        testing::internal::GetCapturedStderr();
    };
    join(1, 7, "Ann");
    join(2, 8, "Bob");
    ASSERT_TRUE(host.clients.at(1).joined());
    ASSERT_TRUE(host.clients.at(2).joined());
    const std::uint32_t first_player = host.clients.at(1).player_id;

    join(3, 7, "Ann");
    EXPECT_FALSE(host.clients.contains(1));
    EXPECT_TRUE(host.clients.at(2).joined());
    ASSERT_TRUE(host.clients.contains(3));
    EXPECT_TRUE(host.clients.at(3).joined());
    EXPECT_EQ(transport.disconnected, std::vector<std::uint64_t>{1});
    ASSERT_FALSE(transport.sent[1].empty());
    const auto* away = std::get_if<ServerMessage::SentAway>(&transport.sent[1].back().body);
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->reason, "you logged in somewhere else");
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "was sent away: you logged in somewhere else"), host.log.end());
    // Sent away, it is held like any lost player, not taken back by the new connection without a token.
    EXPECT_NE(host.clients.at(3).player_id, first_player);
}

}  // namespace
}  // namespace korvale
