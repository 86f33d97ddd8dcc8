// The character's registration, factory and reload_fields.

#include "character_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale {
namespace {

using testing::Actor;

TEST(CharacterConstruction, RegistersItsFortyOneFieldsInOrder) {
    const ModuleEntry* entry = code::find_module("CharacterMovement");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->source, "Code/Modules/CharacterMovement");
    // Fatal, because the entries at 3 and 28 are read by index below. A field added or moved in
    // the registration has to be followed here.
    ASSERT_EQ(entry->params.size(), 41u);
    EXPECT_EQ(entry->params.front().name, "mesh");
    EXPECT_EQ(entry->params[3].name, "walk_speed");
    EXPECT_EQ(entry->params[3].kind, FieldKind::number(0.016f, 0.1f, 20.0f));
    EXPECT_EQ(entry->params[28].name, "gun_hold_animation");
    EXPECT_EQ(entry->params[28].kind.tag, FieldKindTag::ClipRef);
    EXPECT_EQ(entry->params.back().name, "blend_time");
    const ModuleEntry* health = code::find_module("Health");
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->source, "Code/Modules/Health");
    // registered in file order: the character before Health
    EXPECT_LT(entry, health);
}

TEST(CharacterConstruction, EitherAliasNamingFindsTheJointsAndNeitherStillWalks) {
    struct Case {
        const char* mesh;
        std::size_t look_joints;
        std::size_t arm_joints;
        bool gun;
    };
    // Rig carries the second alias names and Mixamo the first, so both must give the same joint
    // counts; Bare has neither and must give none.
    const Case cases[] = {{"Rig", 3, 6, true}, {"Mixamo", 3, 6, true}, {"Bare", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        Actor a;
        // Added before the character, so it stands first in the module list. The reference stays
        // good when the list grows, because the list holds a pointer to the module.
        testing::FakeShooter& gun = a.add_shooter();
        gun.raised = 1.0f;
        content::CharacterMovement& ch = a.add_character({{"mesh", PropValue(c.mesh)},
                                                          {"anim_graph", PropValue("")},
                                                          {"gun_hold_animation", PropValue("Rig/Hold")}});
        EXPECT_EQ(ch.data().look_joints.size(), c.look_joints);
        EXPECT_EQ(ch.data().arm_joints.size(), c.arm_joints);
        EXPECT_EQ(ch.data().hips.has_value(), c.look_joints > 0);
        a.controls.throttle = 1.0f;
        // Half a second at the default walk speed of 1.6 covers 0.8 at full pace, so the 0.3 asked
        // for below leaves room for a slower start.
        a.run(0.5f);
        EXPECT_GT(ch.data().position.z, 0.3f);
        // The gun is fully raised in all three cases, so whether there is a hold depends on the
        // joints of the character's own mesh.
        EXPECT_EQ(ch.wield(1.0f).has_value(), c.gun);
        // Not finding the aliased joints is no fault of the content: Bare must stay as quiet as
        // the other two.
        EXPECT_TRUE(a.host.warnings.empty()) << a.host.warnings.front();
    }
}

TEST(CharacterConstruction, MissingPiecesWarnAndAreLeftOut) {
    struct Case {
        const char* name;
        FieldValues fields;
        const char* warning;
    };
    const Case cases[] = {
        {"a prop on a rig without Prop", {{"mesh", PropValue("Bare")}, {"anim_graph", PropValue("")}, {"prop", PropValue("Wrench")}},
         "Walker: its rig has no Prop joint to hold the prop 'Wrench'"},
        {"a gun clip without GunUp", {{"gun_hold_animation", PropValue("NoGunUp/Hold")}},
         "Walker: 'NoGunUp/Hold' has no Gun, GunFront, GunUp and chest joints to hold a gun by"},
        {"a graph of 65 states", {{"anim_graph", PropValue("Huge")}},
         "Walker: animation graph 'Huge' has more than 64 states; other copies follow only the first 64"},
        {"a missing mesh", {{"mesh", PropValue("Nothing")}}, "walker_1: mesh 'Nothing' is missing or has no skeleton"},
        {"a missing effect", {{"slide_effect", PropValue("Smoke")}}, "walker_1: no particle effect 'Smoke'"},
    };
    // Each case builds a fresh actor with one thing wrong. The character must still be built, with
    // the faulty piece left out. Warnings about a rig, clip or graph that does not fit begin with
    // the class name, Walker; those about a mesh or effect that is not found begin with the
    // actor's name, walker_1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character(c.fields);
        // Exactly one warning: a missing piece must not set off others. Fatal, since the first
        // entry is read next.
        ASSERT_EQ(a.host.warnings.size(), 1u);
        EXPECT_EQ(a.host.warnings[0], c.warning);
        EXPECT_FALSE(ch.data().prop_mesh);
        EXPECT_FALSE(ch.data().hold_clip);
    }
    // The counterpart of the first case: on a rig with a Prop joint the same prop is accepted, and
    // 7 is the slot the fixture's host gives for Wrench.
    Actor a;
    content::CharacterMovement& ch = a.add_character({{"prop", PropValue("Wrench")}});
    EXPECT_EQ(ch.data().prop_mesh, std::optional<std::uint32_t>(7));
    EXPECT_TRUE(a.host.warnings.empty());
}

// Places the actor at height y over (4, 1) on a slope of 0.5 (terrain 2 m there), or over a ground
// without any triangle (no ground at all).
void place_over_slope(Actor& a, bool ground, float y) {
    a.ground = testing::sloped_ground(0.5f);
    if (!ground) {
        a.ground = std::make_shared<grid::Ground>();
        // An empty tree takes the terrain's place, so the factory still gets a ground object but
        // finds no height in it.
        a.ground->terrain = std::make_shared<const TriangleTree>(TriangleTree::build({}));
    }
    a.placement.location = Vec3(4.0f, y, 1.0f);
}

TEST(CharacterConstruction, ItStartsOnTheTerrainUnlessThereIsNone) {
    struct Case {
        const char* name;
        float placed_y;
        bool ground;
        float y;
    };
    const Case cases[] = {{"above", 5.0f, true, 2.0f}, {"below", -3.0f, true, 2.0f}, {"no ground", 7.0f, false, 7.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        place_over_slope(a, c.ground, c.placed_y);
        // The first rotation component is the heading in degrees, so 90 must come out as a yaw of
        // pi/2 radians.
        a.placement.rotation = Vec3(90.0f, 0.0f, 0.0f);
        content::CharacterMovement& ch = a.add_character();
        EXPECT_NEAR(ch.data().position.y, c.y, 1e-4f);
        EXPECT_NEAR(ch.data().yaw, 1.5707963f, 1e-5f);
        // The spawn point is the settled position, not the placed one: placed at 5 m over terrain
        // at 2 m, it is 2 m.
        EXPECT_EQ(ch.data().spawn_position, ch.data().position);
    }
}

// A building on the slope at x 4 (terrain 2 m): a floor slab 0.2 m up and a roof walked on at
// 3.6 m over it.
TEST(CharacterConstruction, ItStandsOnTheHighestFloorOrRoofUnderItsPlacement) {
    struct Case {
        const char* name;
        float placed_y;
        bool ground;
        float y;
    };
    // The floor's top is at 2.2 m and the roof's at 5.6 m. A placement at 2.0 m, slightly under
    // the floor's top, is still lifted onto it, while one at 2.2 m must not be pulled up to the
    // roof. From -3 m neither solid is in reach and the terrain at 2 m decides.
    const Case cases[] = {{"on the roof's seat, a little above it", 5.76f, true, 5.6f},
                          {"high above the roof", 30.0f, true, 5.6f},
                          {"on the terrain under the floor's top", 2.0f, true, 2.2f},
                          {"on the floor under the roof", 2.2f, true, 2.2f},
                          {"under the terrain", -3.0f, true, 2.0f},
                          {"over no ground, above the roof", 7.0f, false, 5.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        place_over_slope(a, c.ground, c.placed_y);
        // Tops are centre plus half height: 2.1 + 0.1 = 2.2 m for the floor and 5.5 + 0.1 = 5.6 m
        // for the roof.
        a.solids = {testing::box_at(Vec3(4.0f, 2.1f, 1.0f), Vec3(3.0f, 0.1f, 3.0f)),
                    testing::box_at(Vec3(4.0f, 5.5f, 1.0f), Vec3(3.0f, 0.1f, 3.0f))};
        content::CharacterMovement& ch = a.add_character();
        EXPECT_NEAR(ch.data().position.y, c.y, 1e-4f);
        EXPECT_EQ(ch.data().spawn_position, ch.data().position);
    }
    // Beside the building, where no solid lies under it, the terrain alone counts.
    Actor beside;
    beside.ground = testing::sloped_ground(0.5f);
    beside.solids = {testing::box_at(Vec3(4.0f, 5.5f, 1.0f), Vec3(3.0f, 0.1f, 3.0f))};
    // The roof spans x from 1 to 7, so x 10 is clear of it. The terrain there is 0.5 x 10 = 5 m;
    // taking the roof by height alone would give 5.6 m.
    beside.placement.location = Vec3(10.0f, 8.0f, 1.0f);
    EXPECT_NEAR(beside.add_character().data().position.y, 5.0f, 1e-4f);
}

TEST(CharacterConstruction, TuningIsClampedToTheRegisteredRangesAndNaNTakesTheDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Actor a;
    // Radius and mass lie below their ranges and the turn rate above, so they land on the nearest
    // limit. Run speed and slope lie inside and must come through unchanged.
    content::CharacterMovement& ch = a.add_character({{"radius", PropValue(0.0f)},
                                                      {"walk_speed", PropValue(nan)},
                                                      {"turn_rate", PropValue(100000.0f)},
                                                      {"mass", PropValue(-5.0f)},
                                                      {"run_speed", PropValue(7.5f)},
                                                      {"max_slope", PropValue(30.0f)}});
    const content::CharacterTuning& t = ch.tuning();
    EXPECT_FLOAT_EQ(t.radius, 0.05f);
    EXPECT_FLOAT_EQ(t.walk_speed, 1.6f);
    // Fields hold degrees while this tuning value is in radians: the limit of 5000 becomes about
    // 87.3. The clamp is thus applied in the field's own unit.
    EXPECT_FLOAT_EQ(t.turn_rate, 5000.0f * 0.017453292f);
    EXPECT_FLOAT_EQ(t.mass, 1.0f);
    EXPECT_FLOAT_EQ(t.run_speed, 7.5f);
    EXPECT_FLOAT_EQ(t.max_slope, 30.0f);  // degrees
    EXPECT_FLOAT_EQ(t.cape_max_angle, 55.0f * 0.017453292f);
    const FieldValues bad = testing::character_fields({{"side_speed", PropValue(nan)}, {"jump_gravity", PropValue(0.0f)}});
    // A reload must follow the same rules as construction: NaN gives the default of 0.8, and 0 is
    // raised to the lower limit of 1.
    ch.reload_fields(FactoryContext(bad, a.ground.get(), "walker_1", "Walker", a.host, Transform{}));
    EXPECT_FLOAT_EQ(ch.tuning().side_speed, 0.8f);
    EXPECT_FLOAT_EQ(ch.tuning().jump_gravity, 1.0f);
}

TEST(CharacterConstruction, ReloadingCapsOrFillsTheStaminaAndRebindsOnlyANewGraph) {
    struct Case {
        const char* name;
        float old_stamina;
        float spent;
        float new_stamina;
    };
    // With 90 left, a new maximum of 50 leaves 50 and one of 200 leaves 90, since a reload grants
    // no free stamina. A character that had no stamina at all starts with the full 40.
    const Case cases[] = {
        {"smaller caps", 100.0f, 10.0f, 50.0f},
        {"larger keeps", 100.0f, 10.0f, 200.0f},
        {"from 0 fills", 0.0f, 0.0f, 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        content::CharacterMovement& ch = a.add_character({{"stamina", PropValue(c.old_stamina)}, {"slide_cost", PropValue(c.spent)}});
        if (c.spent > 0.0f) {
            // Gets up to running pace first, because the crouch press below has to turn into a
            // slide. The run may cost stamina itself, so the level is read after it.
            a.controls.throttle = a.controls.run = 1.0f;
            a.run(1.0f);
            const float before = ch.data().stamina_left;
            // The slide is started by a press together with a held key. Run is let go for the same
            // step, and the drop must equal slide_cost alone.
            a.controls.held = a.controls.pressed = testing::action("crouch");
            a.controls.run = 0.0f;
            a.step();
            ASSERT_TRUE(ch.data().sliding);
            ASSERT_NEAR(ch.data().stamina_left, before - c.spent, 1e-3f);
        }
        const float left_before = c.old_stamina > 0.0f ? ch.data().stamina_left : 0.0f;
        const FieldValues fields = testing::character_fields({{"stamina", PropValue(c.new_stamina)}});
        // The new fields still name the graph Small, so the reload must leave the running player
        // in its place and in its state.
        const AnimGraphPlayer* graph_before = &*ch.data().graph;
        const std::uint32_t state_before = ch.data().graph->state();
        ch.reload_fields(FactoryContext(fields, a.ground.get(), "walker_1", "Walker", a.host, Transform{}));
        const float expected = c.old_stamina > 0.0f ? std::min(left_before, c.new_stamina) : c.new_stamina;
        EXPECT_NEAR(ch.data().stamina_left, expected, 1e-3f);
        EXPECT_EQ(&*ch.data().graph, graph_before);
        EXPECT_EQ(ch.data().graph->state(), state_before);
    }
    Actor a;
    content::CharacterMovement& ch = a.add_character();
    const FieldValues none = testing::character_fields({{"anim_graph", PropValue("")}});
    // Here the graph field does change, and the reload must let go of the player bound before.
    ch.reload_fields(FactoryContext(none, a.ground.get(), "walker_1", "Walker", a.host, Transform{}));
    EXPECT_FALSE(ch.data().graph);
}

}  // namespace
}  // namespace korvale
