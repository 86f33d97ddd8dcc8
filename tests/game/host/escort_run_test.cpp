// The convoy escort run end to end on a host of a copy of the Dunes map whose convoy waits only 30 s in
// each yard, with one scripted client on the in-process link: the player takes the quest from the
// yard's dispatcher, climbs behind the rear buggy's gun and rides out with the convoy.

#include "app/local_link.h"
#include "dunes_fixture.h"
#include "game/host/host.h"
#include "game/quests/quests.h"
#include "game/world/step.h"
#include "protocol/delta.h"
#include "scripted_client.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace korvale {
namespace {

using named_actors::actor_named;

constexpr float frame = 1.0f / 60.0f;

// A copy of the bundled Dunes map whose convoy leader waits `wait` seconds in each yard, written
// beside the test's other files and loaded with the bundled content, as a host's world.
World short_wait_world(float wait) {
    const std::filesystem::path bundled = dunes_test::bundled_content / "Maps" / "Dunes.map.ron";
    std::ifstream in(bundled, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string driver = "name: \"Convoy_Tanker_Driver\",";
    const std::size_t at = text.find(driver);
    const std::size_t rides = text.find("rides_in:", at);
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(rides, std::string::npos);
    if (at == std::string::npos || rides == std::string::npos) return World{};
    text.insert(rides, fmt::format("driver_fields: {{\"wait\": {}}},\n            ", wait));
    // A folder of the test's own: the runs go side by side and must not read each other's half-written copy.
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("escort_run_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                       "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path copy = dir / "Dunes.map.ron";
    std::ofstream(copy, std::ios::binary) << text;

    World source;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    source.content = assets::scan_content(dunes_test::bundled_content, readers);
    const Result<MeshData> drawable = source.load_map(copy);
    EXPECT_TRUE(drawable.ok()) << drawable.error();
    return dunes_test::host_world(source);
}

struct EscortRun {
    LocalLink link;
    Host host;
    host_test::Client client;
    std::uint32_t report = 0;

    EscortRun() : host(Host::make(short_wait_world(30.0f), link.host(), 0, true)) {
        client.link = link.connect();
        client.hello("Player");
        frames(1);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) host.handle_clients(frame, 60);
        client.received.clear();
        client.take();
    }
    Player& player() { return *host.world.player(0); }
    Actor& walker() { return *host.world.actors.get(player().actor); }
    Vec3 at(std::string_view name) { return host.world.actor_motion_at(*actor_named(host.world, name), 1.0f).position; }
    void place(Vec3 point) {
        for (ActorModule& m : walker().modules) m.module->place_at(point, 0.0f);
    }
    void controls(const Controls& c) {
        const std::vector<std::uint8_t> body = protocol::encode_report_body(ReportBody{.controls = c});
        client.say(ClientMessage{.body = ClientMessage::Report{.number = ++report,
                                                               .body_length = static_cast<std::uint32_t>(body.size()),
                                                               .packed_body = protocol::pack_delta({}, body)}});
    }
    void request(Request::Kind kind) {
        client.say(ClientMessage{.body = Request{.kind = kind, .text = "ConvoyEscort"}});
        frames(5);
    }
    // Deals `who` a blow that puts anything down, from the player.
    void blast(const Actor& who) {
        world::apply_hits(host.world, {Hit{.attacker = {walker().index, walker().generation},
                                           .target = who.index,
                                           .damage = Damage{.kind = net_state::NameInterner::intern("blast"),
                                                            .amount = 1'000'000.0f,
                                                            .point = host.world.actor_motion_at(who, 1.0f).position,
                                                            .direction = Vec3(0.0f, -1.0f, 0.0f)}}});
    }
    // The rear gun's work, done for the player: every raider still standing is put down.
    void shoot_raiders() {
        std::vector<const Actor*> standing;
        for (const Actor& a : host.world.actors.actors()) {
            if (a.gone || a.any_module_down()) continue;
            const std::string& name = host.world.objects[a.object].name;
            if (name.starts_with("Raider_") || name.starts_with("StationRaider_") || name.starts_with("HomeRaider_")) {
                standing.push_back(&a);
            }
        }
        for (const Actor* a : standing) blast(*a);
    }
    const Progress* progress() {
        const auto it = player().quests.find("ConvoyEscort");
        return it == player().quests.end() ? nullptr : &it->second;
    }

    // Beside the dispatcher the quest is taken; then the player boards the rear buggy's gunner seat.
    void take_quest_and_the_gun() {
        place(at("Yard_Dispatcher") + Vec3(1.2f, 0.0f, 0.0f));
        frames(2);
        request(Request::Kind::quest_accept);
        ASSERT_NE(progress(), nullptr);
        Actor& rear = *actor_named(host.world, "Convoy_Rear");
        const std::vector<Seat> seats = rear.seats();
        std::size_t gunner = seats.size();
        for (std::size_t s = 0; s < seats.size(); ++s) {
            if (seats[s].name == "gunner") gunner = s;
        }
        ASSERT_LT(gunner, seats.size());
        const Vec3 seat = Vec3(host.world.actor_matrix(rear.index, seats[gunner].joint, 1.0f) * glm::vec4(0, 0, 0, 1));
        place(seat);
        frames(1);
        Controls press;
        press.interact = 1;
        controls(press);
        frames(1);
        controls(Controls{});
        frames(60);
        ASSERT_TRUE(walker().seat.has_value());
        EXPECT_EQ(walker().seat->seat.name, "gunner");
        EXPECT_EQ(walker().seat->vehicle, *host.world.actor_of_object_named("Convoy_Rear"));
    }
};

TEST(EscortRun, RidesOutThroughThreeWavesFillsAndIsPaidAtTheYard) {
    EscortRun r;
    r.take_quest_and_the_gun();
    ASSERT_FALSE(testing::Test::HasFailure());

    // Ride out, fill and start home, a second at a time for at most a quarter of an hour, until the
    // third wave has come; each raider is put down as it shows, as the rear gun would.
    std::set<std::string> waves_seen;
    const auto goal = [&](const char* name) {
        const auto it = r.progress()->goals.find(name);
        return it == r.progress()->goals.end() ? 0u : it->second;
    };
    bool set_out = false;
    for (int second = 0; second < 15 * 60 && waves_seen.size() < 3; ++second) {
        r.frames(60);
        ASSERT_NE(r.progress(), nullptr);
        ASSERT_EQ(r.progress()->stage, Progress::Stage::going) << r.progress()->why;
        r.shoot_raiders();
        for (const char* first : {"Raider_1", "StationRaider_1", "HomeRaider_1"}) {
            if (actor_named(r.host.world, first) != nullptr) waves_seen.insert(first);
        }
        set_out = set_out || goal("set_out") == 1;
    }
    EXPECT_TRUE(set_out);
    ASSERT_EQ(waves_seen, (std::set<std::string>{"HomeRaider_1", "Raider_1", "StationRaider_1"}));
    EXPECT_EQ(goal("arrive"), 1u);
    EXPECT_EQ(goal("fill"), 1u);
    EXPECT_EQ(goal("home"), 0u);
    r.frames(60);
    EXPECT_EQ(goal("raiders"), 9u);

    // The convoy drives home by itself, over the riverbed crossing near (-460, -45) where the graded
    // road dips, towing the trailer: at most four minutes for the 360 m or so left after the third wave.
    // The tanker is followed on the way to say where it stood if it never arrives.
    Vec3 last_seen = r.at("Convoy_Tanker");
    for (int second = 0; second < 4 * 60 && r.progress()->stage != Progress::Stage::done; ++second) {
        r.frames(60);
        ASSERT_NE(r.progress()->stage, Progress::Stage::lost) << r.progress()->why;
        r.shoot_raiders();
        last_seen = r.at("Convoy_Tanker");
    }
    SCOPED_TRACE(fmt::format("the tanker last stood at ({:.0f}, {:.0f})", last_seen.x, last_seen.z));
    ASSERT_EQ(r.progress()->stage, Progress::Stage::done) << r.progress()->why;
    for (const char* name : {"set_out", "arrive", "fill", "home"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(goal(name), 1u);
    }

    // Down from the gun and over to the dispatcher, who pays, the bonus for the raiders too.
    r.host.world.unseat(r.walker().index);
    r.frames(60);
    std::map<std::string, std::uint32_t> before = quests::carried_items(*r.walker().inventory);
    r.place(r.at("Yard_Dispatcher") + Vec3(1.2f, 0.0f, 0.0f));
    r.frames(2);
    r.request(Request::Kind::quest_hand_in);
    EXPECT_EQ(r.progress(), nullptr);
    EXPECT_EQ(r.player().notice.text,
              "Riding shotgun: +60 scrap, +64 Ammo9mm, +100 exp, +40 scrap, +2 MedRoll, +50 exp");
    std::map<std::string, std::uint32_t> after = quests::carried_items(*r.walker().inventory);
    EXPECT_EQ(after["Ammo9mm"], before["Ammo9mm"] + 64);
    // The walker's gear has room for all of it: nothing is laid at its feet.
    const Vec3 feet = r.host.world.actor_motion_at(r.walker(), 1.0f).position;
    std::uint64_t laid = 0;
    for (const WorldObject& o : r.host.world.objects) {
        if (!o.gone && o.item_stack && o.item_stack->item == "MedRoll" && glm::length(Vec3(o.placement[3]) - feet) < 3.0f) {
            laid += o.item_stack->count;
        }
    }
    EXPECT_EQ(after["MedRoll"], before["MedRoll"] + 2);
    EXPECT_EQ(laid, 0u);
}

TEST(EscortRun, AWreckedTankerLosesTheQuest) {
    EscortRun r;
    r.take_quest_and_the_gun();
    ASSERT_FALSE(testing::Test::HasFailure());
    // Until the escort is under way: the rear gunner is a member.
    const auto under_way = [&] {
        const auto goal = r.progress()->goals.find("set_out");
        return goal != r.progress()->goals.end() && goal->second == 1;
    };
    for (int second = 0; second < 120 && !under_way(); ++second) r.frames(60);
    ASSERT_TRUE(under_way());

    r.blast(*actor_named(r.host.world, "Convoy_Tanker"));
    r.frames(30);
    ASSERT_NE(r.progress(), nullptr);
    EXPECT_EQ(r.progress()->stage, Progress::Stage::lost);
    EXPECT_EQ(r.progress()->why, "The fuel truck was blown up");
    EXPECT_EQ(r.player().notice.text, "Riding shotgun: lost. The fuel truck was blown up");
}

}  // namespace
}  // namespace korvale
