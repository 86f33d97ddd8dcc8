// The convoy escort on a host of the bundled Dunes map, with a scripted client on the in-process link:
// the dispatcher at the loading yard gives the quest, and its goals, countdown and marks reach the client.

#include "app/local_link.h"
#include "dunes_fixture.h"
#include "game/host/host.h"
#include "scripted_client.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using named_actors::actor_named;

TEST(EscortHost, TheDispatcherGivesTheEscortAndItsCountdownAndMarksReachTheClient) {
    World world = dunes_test::host_world(dunes_test::source_world());
    ASSERT_FALSE(testing::Test::HasFailure());
    LocalLink link;
    Host host = Host::make(std::move(world), link.host(), 0, true);
    host_test::Client client;
    client.link = link.connect();
    client.hello("Player");
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) host.handle_clients(1.0f / 60.0f, 60);
        client.take();
    };
    frames(1);
    Player* player = host.world.player(0);
    ASSERT_NE(player, nullptr);
    // Far from the dispatcher nothing is taken; beside it, the quest is.
    client.say(ClientMessage{.body = Request{.kind = Request::Kind::quest_accept, .text = "ConvoyEscort"}});
    frames(5);
    EXPECT_FALSE(player->quests.contains("ConvoyEscort"));
    Actor* dispatcher = actor_named(host.world, "Yard_Dispatcher");
    ASSERT_NE(dispatcher, nullptr);
    const Vec3 beside = host.world.actor_motion_at(*dispatcher, 1.0f).position + Vec3(1.2f, 0.0f, 0.0f);
    for (ActorModule& m : host.world.actors.get(player->actor)->modules) m.module->place_at(beside, 0.0f);
    frames(2);
    client.say(ClientMessage{.body = Request{.kind = Request::Kind::quest_accept, .text = "ConvoyEscort"}});
    frames(20);
    ASSERT_TRUE(player->quests.contains("ConvoyEscort"))
        << glm::length(host.world.actor_motion_at(*host.world.actors.get(player->actor), 1.0f).position -
                       host.world.actor_motion_at(*actor_named(host.world, "Yard_Dispatcher"), 1.0f).position)
        << " m from the dispatcher; " << player->notice.text;
    EXPECT_EQ(player->notice.text, "New quest: Riding shotgun");
    const Progress& progress = player->quests.at("ConvoyEscort");
    EXPECT_EQ(progress.stage, Progress::Stage::going);
    EXPECT_EQ(progress.goals, (std::map<std::string, std::uint32_t>{
                                  {"arrive", 0}, {"fill", 0}, {"home", 0}, {"raiders", 0}, {"set_out", 0}}));
    // The countdown runs from the first quest step with someone on the quest: a fraction of a second.
    EXPECT_EQ(progress.note_text, "THE CONVOY LEAVES IN 2:00");
    EXPECT_EQ(player->quest_marks, (std::vector<PlacedMark>{PlacedMark{.object = "Convoy_Rear", .label = "Man the gun"}}));

    const std::vector<QuestJournal> journals = client.all<QuestJournal>();
    ASSERT_FALSE(journals.empty());
    ASSERT_EQ(journals.back().under_way.size(), 1u);
    EXPECT_EQ(journals.back().under_way[0].name, "ConvoyEscort");
    EXPECT_TRUE(journals.back().under_way[0].count.starts_with("THE CONVOY LEAVES IN ")) << journals.back().under_way[0].count;
    const std::vector<std::vector<QuestMarker>> marks = client.all<std::vector<QuestMarker>>();
    ASSERT_FALSE(marks.empty());
    const Actor* rear = actor_named(host.world, "Convoy_Rear");
    ASSERT_NE(rear, nullptr);
    bool gun_marked = false;
    for (const QuestMarker& mark : marks.back()) {
        gun_marked = gun_marked || (mark.kind == MarkKind::own && mark.label == "Man the gun" &&
                                    mark.object == host.world.objects[rear->object].net_id);
    }
    EXPECT_TRUE(gun_marked);
}

}  // namespace
}  // namespace korvale
