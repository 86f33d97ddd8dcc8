// The shooting range on the bundled Dunes map, played headless on a host's world: the player raises
// the rifle, shoots a range target down and watches it stand up again, reloads from its rounds and
// refills them at an ammunition box.

#include "dunes_fixture.h"

#include "content/Code/Modules/AmmoBox.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/RangeTarget.h"
#include "content/Code/Modules/Shooter.h"
#include "inventory/inventory.h"
#include "tests/support/named_actors.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace korvale {
namespace {

constexpr float dt = 1.0f / 60.0f;

using named_actors::actor_named;

template <class Module>
Module* module_of(Actor& actor) {
    for (ActorModule& m : actor.modules)
        if (m.module->type_id() == Module::id) return static_cast<Module*>(m.module.get());
    return nullptr;
}

struct Range {
    World world = dunes_test::host_world(dunes_test::source_world());
    Actor* walker = nullptr;
    std::vector<std::string> events;  // the module events' names, in order

    Range() {
        const Player& player = world.players.at(0);
        walker = world.actors.get(player.actor);
    }
    void step(const Controls& controls) {
        play::merge_controls(world.players, 0, controls, false);
        world.step_actors(dt);
        for (const world::Happening& h : world.happenings)
            if (const auto* e = std::get_if<world::ModuleEvent>(&h.what)) events.emplace_back(e->event.name.text());
        world.happenings.clear();
    }
    std::uint32_t rounds() const { return inventory::count_named(walker->inventory->slots, "Ammo9mm"); }
    std::size_t count(std::string_view event) const { return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)); }
};

Controls aiming_at(Vec3 point, Vec3 from) {
    Controls c;
    c.aim = 1;
    c.aim_point = point;
    c.aim_direction = glm::normalize(point - from);
    return c;
}

TEST(DunesRange, ThePlayerShootsATargetDownReloadsAndRefillsAtABox) {
    Range r;
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_NE(r.walker, nullptr);
    ASSERT_TRUE(r.walker->inventory);
    content::Shooter* shooter = module_of<content::Shooter>(*r.walker);
    ASSERT_NE(shooter, nullptr);
    Actor* target = actor_named(r.world, "range target 1");
    ASSERT_NE(target, nullptr);
    content::Health* health = module_of<content::Health>(*target);
    content::RangeTarget* dummy = module_of<content::RangeTarget>(*target);
    ASSERT_NE(health, nullptr);
    ASSERT_NE(dummy, nullptr);

    // The rifle comes up with a full magazine out of the 96 rounds the walker starts with.
    ASSERT_TRUE(dummy->target_shape(1.0f));
    const Vec3 chest = dummy->target_shape(1.0f)->centre;
    const Vec3 eye = r.world.actor_motion(*r.walker).position + Vec3(0.0f, 1.5f, 0.0f);
    Controls aim = aiming_at(chest, eye);
    for (int i = 0; i < 60; ++i) r.step(aim);
    ASSERT_TRUE(shooter->data().gun);
    EXPECT_EQ(shooter->data().raise, 1.0f);
    EXPECT_EQ(shooter->data().rounds_of("Rifle"), 32u);
    EXPECT_EQ(r.rounds(), 64u);

    // Firing: its Health drops, and it breaks once.
    Controls fire = aim;
    fire.fire = 1;
    bool hurt = false;
    for (int i = 0; i < 600 && !health->is_down(); ++i) {
        r.step(fire);
        hurt = hurt || health->left() < health->health_max();
    }
    EXPECT_TRUE(hurt);
    ASSERT_TRUE(health->is_down());
    const std::uint32_t fired = 32u - shooter->data().rounds_of("Rifle");
    EXPECT_GE(fired, 5u);
    for (int i = 0; i < 30; ++i) r.step(aim);
    EXPECT_EQ(dummy->data().state, content::TargetState::broken);
    EXPECT_EQ(r.count("break"), 1u);
    EXPECT_GE(r.count("shot"), fired);

    // It stands up again after its Health respawns (4 s) and the rise (0.6 s).
    for (int i = 0; i < 300; ++i) r.step(aim);
    EXPECT_FALSE(health->is_down());
    EXPECT_EQ(dummy->data().state, content::TargetState::standing);
    EXPECT_EQ(r.count("break"), 1u);

    // A reload takes the rounds fired out of the inventory.
    Controls reload = aim;
    reload.pressed = controls::action_bit("reload");
    r.step(reload);
    EXPECT_TRUE(shooter->data().reloading);
    for (int i = 0; i < 170; ++i) r.step(aim);
    EXPECT_FALSE(shooter->data().reloading);
    EXPECT_EQ(shooter->data().rounds_of("Rifle"), 32u);
    EXPECT_EQ(r.rounds(), 64u - fired);

    // At an ammunition box the interact key takes 64 more; the box shows empty.
    Actor* box_actor = actor_named(r.world, "ammo box 1");
    ASSERT_NE(box_actor, nullptr);
    content::AmmoBox* box = module_of<content::AmmoBox>(*box_actor);
    ASSERT_NE(box, nullptr);
    const Vec3 box_at = Vec3(r.world.objects[box_actor->object].placement[3]);
    for (ActorModule& m : r.walker->modules) m.module->place_at(box_at + Vec3(0.0f, 0.0f, -0.8f), 0.0f);
    r.step(Controls{});
    Controls interact;
    interact.interact = 1;
    r.step(interact);
    EXPECT_EQ(r.rounds(), 128u - fired);
    EXPECT_TRUE(box->taken());
    EXPECT_FALSE(box->prompt());
    EXPECT_EQ(box->appearance(), 1u);
}

}  // namespace
}  // namespace korvale
