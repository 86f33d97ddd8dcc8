// The shooting range over a simulated line: a network host and a client on the bundled Dunes map.
// The client's shots are judged by the host against the shapes of their moment and hit; a shot with a
// serial the host has seen is counted "repeated"; and a mover state for the client's Shooter (no
// module that moves its object) is refused and changes nothing.

#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/Shooter.h"
#include "game/snapshot/world_state.h"
#include "net_state/net_writer.h"
#include "tests/support/dunes_line.h"
#include "tests/support/named_actors.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>


namespace korvale {
namespace {

template <class Module>
std::optional<std::size_t> module_index(const Actor& actor) {
    for (std::size_t i = 0; i < actor.modules.size(); ++i)
        if (actor.modules[i].module->type_id() == Module::id) return i;
    return std::nullopt;
}

using named_actors::actor_named;

// The Dunes line, and what the test asks of the host.
struct Line : dunes_line::DunesLine {
    const std::map<std::string, std::uint32_t>& refused() const { return host->clients.begin()->second.refused_shots; }
    // The host's actor of the client's player: the one under the object the client was given.
    Actor* host_player() {
        const net_state::NetId id = std::get<phase::Joined>(connection.phase).player;
        for (const ActorHandle handle : host->world.live_actor_handles()) {
            Actor* actor = host->world.actors.get(handle);
            if (host->world.objects[actor->object].net_id == id) return actor;
        }
        return nullptr;
    }
};

TEST(RangeLine, TheClientsShotsAreJudgedAndHitARepeatIsCountedAndAMoverStateForTheShooterIsRefused) {
    Line line;
    ASSERT_NE(line.host, nullptr);
    for (int i = 0; i < 600 && !line.connection.own_actor; ++i) line.frame(Controls{});
    ASSERT_TRUE(line.connection.joined());
    ASSERT_TRUE(line.connection.own_actor);
    for (int i = 0; i < 60; ++i) line.frame(Controls{});

    Actor* target = actor_named(line.host->world, "range target 3");
    ASSERT_NE(target, nullptr);
    content::Health* health = static_cast<content::Health*>(target->modules[*module_index<content::Health>(*target)].module.get());
    const Vec3 chest = Vec3(line.host->world.objects[target->object].placement[3]) + Vec3(0.0f, 1.18f, 0.0f);
    const Actor* own = line.client_world.actors.get(*line.connection.own_actor);
    ASSERT_NE(own, nullptr);
    const Vec3 eye = line.client_world.actor_motion(*own).position + Vec3(0.0f, 1.5f, 0.0f);
    Controls aim;
    aim.aim = 1;
    aim.aim_point = chest;
    aim.aim_direction = glm::normalize(chest - eye);
    for (int i = 0; i < 60; ++i) line.frame(aim);
    Controls fire = aim;
    fire.fire = 1;
    for (int i = 0; i < 240 && !(health->left() < health->health_max()); ++i) line.frame(fire);
    for (int i = 0; i < 30; ++i) line.frame(aim);

    // Judged and hit: the host's Health of the target took the rounds, and none was refused.
    EXPECT_LT(health->left(), health->health_max());
    Actor* player = line.host_player();
    ASSERT_NE(player, nullptr);
    const std::optional<std::size_t> shooter_at = module_index<content::Shooter>(*player);
    ASSERT_TRUE(shooter_at);
    auto& shooter = static_cast<content::Shooter&>(*player->modules[*shooter_at].module);
    ASSERT_TRUE(shooter.data().last_client_shot);
    EXPECT_TRUE(line.refused().empty()) << line.refused().begin()->first;

    // The same serial again: counted "repeated".
    const std::uint32_t seen = shooter.data().last_client_shot->serial;
    const std::size_t own_shooter = *module_index<content::Shooter>(*own);
    line.client_world.copy_part.shots_out.push_back(
        ShotOut{.module = static_cast<std::uint8_t>(own_shooter),
                .shot = ShotRecord{.number = seen, .origin = *shooter.data().muzzle_point, .direction = aim.aim_direction}});
    for (int i = 0; i < 30; ++i) line.frame(aim);
    ASSERT_TRUE(line.refused().contains("repeated"));
    EXPECT_EQ(line.refused().at("repeated"), 1u);

    // A mover state for the Shooter with a gun doing 1000 a round: refused, and nothing changes.
    content::ShooterData& held = shooter.data();
    ASSERT_TRUE(held.gun);
    const float damage = held.gun->damage;
    held.gun->damage = 1000.0f;
    net_state::NetWriter forged;
    shooter.write_state(forged);
    held.gun->damage = damage;
    const std::vector<std::uint8_t> before = [&] {
        net_state::NetWriter w;
        shooter.write_state(w);
        return w.bytes();
    }();
    const MoverState state{.id = line.host->world.objects[player->object].net_id,
                           .module = static_cast<std::uint8_t>(*shooter_at),
                           .bytes = forged.bytes()};
    const ActorHandle allowed{player->index, player->generation};
    const Status applied = snapshot::apply_mover_states(line.host->world, std::span(&allowed, 1), std::span(&state, 1));
    EXPECT_EQ(applied, Error{"module " + std::to_string(*shooter_at) + " doesn't move it"});
    net_state::NetWriter after;
    shooter.write_state(after);
    EXPECT_EQ(after.bytes(), before);
    EXPECT_EQ(shooter.data().gun->damage, 7.0f);
}

}  // namespace
}  // namespace korvale
