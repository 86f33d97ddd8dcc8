/*
 * Checks how a WorldObject is built from a class definition: which settings end up in its camera,
 * driver, item stack, mesh and collider, and which problem texts come out. The shared setup
 * registers code, derives the module catalogue from it, fills in hand-written classes and then
 * builds the item catalogue. The tests resolve and build objects through one helper and examine
 * each result together with the problems collected on the way.
 */
#include "assets/class_asset.h"
#include "behaviour_tree/behaviour_tree.h"
#include "assets/map_asset.h"
#include "assets/module_catalogue.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "game/world/world.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

// Gives the registration an entry to point to; it yields no runtime, so no expectation here can
// rest on a module running.
std::unique_ptr<ModuleRuntime> make_nothing(const FactoryContext&) {
    return nullptr;
}

struct Fixture {
    CodeRegistry registry;
    ModuleCatalogue catalogue;
    World world;

    Fixture() {
        registry.add_module({.name = "Shooter", .entry = make_nothing});
        // Built after "Shooter" is registered, since the catalogue takes its modules from the
        // registry as it stands at this call.
        catalogue = ModuleCatalogue::build(registry);
        ClassMap& classes = world.content.classes;
        // One real key name and one unknown: the test expects W to stay bound while Nope is
        // reported.
        classes["Walker"] = ClassAsset{.native = "Controller",
                                       .modules = {{"PlayerInput", {{"throttle", PropValue("W, Nope")}}}}};
        classes["Hero"] = ClassAsset{.native = "SceneObject",
                                     .modules = {{"Camera", {{"fov", PropValue(75.0f)}}}},
                                     .driver_slot = FieldValues{{"driver", PropValue("Walker")}}};
        // The stack of 0 is deliberate: the item catalogue is expected to hold 1 for it, while the
        // count of 3 carries over to the built object.
        classes["Rifle"] = ClassAsset{
            .native = "SceneObject",
            .modules = {{"Item", {{"count", PropValue(3.0f)}, {"stack", PropValue(0.0f)}}}, {"Shooter", {}}}};
        classes["Rock"] = ClassAsset{.native = "SceneObject",
                                     .modules = {{"Mesh", {{"mesh", PropValue("rock")}}}, {"Physics", {}}}};
        std::vector<std::string> problems;
        // Needs the classes above already in place, because the items are gathered from the
        // world's content.
        world.item_catalogue = std::make_shared<const ItemCatalogue>(
            world::build_item_catalogue(world.content, registry, catalogue, problems));
        EXPECT_TRUE(problems.empty());
    }

    // Appends to the caller's solids and problems without clearing them, so a caller reusing the
    // lists must clear them to see one object's share.
    WorldObject build(const char* name, const char* class_name, std::vector<Solid>& solids,
                      std::vector<std::string>& problems) {
        MapObject object{.name = name, .class_name = class_name};
        Result<ResolvedClass> resolved = assets::resolve_object(world.content.classes, object, catalogue);
        EXPECT_TRUE(resolved.ok()) << resolved.error();
        return WorldObject::from_class(world, object, *resolved, solids, problems, registry, catalogue);
    }
};

TEST(WorldObject, FromClassWithTheWorldsContent) {
    Fixture f;
    ASSERT_EQ(f.world.item_catalogue->size(), 1u);
    const ItemClass* rifle_class = f.world.item_catalogue->find_item("Rifle");
    ASSERT_NE(rifle_class, nullptr);
    EXPECT_EQ(rifle_class->stack, 1u);
    EXPECT_EQ(rifle_class->modules.count("Shooter"), 1u);

    std::vector<Solid> solids;
    std::vector<std::string> problems;
    const WorldObject hero = f.build("Hero 1", "Hero", solids, problems);
    EXPECT_EQ(problems, (std::vector<std::string>{"controller 'Walker': unknown key name(s) Nope"}));
    ASSERT_TRUE(hero.camera);
    EXPECT_EQ(hero.camera->fov, 75.0f);
    EXPECT_EQ(hero.camera->distance, 10.0f);  // the catalogue default
    const auto* player = std::get_if<driver_spec::PlayerController>(&hero.driver);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->bindings.throttle, (KeyList{*bindings::parse_key_name("W")}));
    EXPECT_FALSE(player->bindings.fire.empty());  // the catalogue's default list

    problems.clear();
    const WorldObject rifle = f.build("Rifle 1", "Rifle", solids, problems);
    EXPECT_TRUE(problems.empty());
    // Though the class lists Item and Shooter, the object carries no module specs: Shooter is
    // found on the item class and the count in the item stack.
    EXPECT_TRUE(rifle.module_specs.empty());
    ASSERT_TRUE(rifle.item_stack);
    EXPECT_EQ(rifle.item_stack->count, 3u);

    problems.clear();
    const WorldObject rock = f.build("Rock 1", "Rock", solids, problems);
    ASSERT_EQ(problems.size(), 1u);  // the mesh cache's text for a mesh the content lacks
    EXPECT_NE(problems[0].find("rock"), std::string::npos) << problems[0];
    EXPECT_EQ(rock.mesh, 0u);
    ASSERT_TRUE(rock.collider);  // a box over the placeholder's bounds
    // The list was never cleared, so a size of 1 also shows that the hero and the rifle added no
    // solid.
    EXPECT_EQ(solids.size(), 1u);
}

std::unique_ptr<BtTask> make_no_task() {
    return nullptr;
}

// The object builder checks the tree its AI driver runs: each problem of each node, depth first, the
// node named by its title.
TEST(WorldObject, FromClassChecksTheBehaviourTreeOfItsDriver) {
    Fixture f;
    // Declares only "speed", so of the two parameters the tree gives to Walk, "pace" is the one
    // reported.
    f.registry.add_bt_task({.params = {ParamSpec::number("speed", 1, 0, 10, "m/s.")}, .name = "Walk", .entry = make_no_task});
    Result<std::shared_ptr<const BehaviourTreeAsset>> tree = behaviour_tree::read_asset(R"((root: (kind: Sequence,
        label: "routine", children: [(kind: Repeat), (kind: Invert, children: [(kind: Wait), (kind: Wait)]),
        (kind: Wait, label: "rest", min: 3, max: 1, children: [(kind: Succeed, children: [(kind: Wait)])]),
        (kind: Condition, name: "Sees"), (kind: Task), (kind: Task, name: "Walk", params: {"speed": 2, "pace": 1})])))");
    // Reading succeeds in spite of the faults in the tree; they surface only when an object using
    // it is built.
    ASSERT_TRUE(tree.ok()) << tree.error();
    f.world.content.behaviour_trees["townsman"] = *tree;
    f.world.content.classes["Townsman"] =
        ClassAsset{.native = "Controller", .modules = {{"BehaviourTree", {{"tree", PropValue("townsman")}}}}};
    // The tree is reached in steps: Local's driver slot names Townsman, whose BehaviourTree module
    // names "townsman", the key that also opens each problem text.
    f.world.content.classes["Local"] = ClassAsset{.native = "SceneObject",
                                                  .driver_slot = FieldValues{{"driver", PropValue("Townsman")}}};
    std::vector<Solid> solids;
    std::vector<std::string> problems;
    const WorldObject local = f.build("Local 1", "Local", solids, problems);
    EXPECT_TRUE(std::holds_alternative<driver_spec::AiController>(local.driver));
    // The order matters, as whole lists are compared. The Wait labelled "rest" gives two entries,
    // first for its child and then for min 3 above max 1; the Succeed beneath it has its one child
    // and adds none.
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "behaviour tree townsman: 'Repeat' needs a child",
                            "behaviour tree townsman: 'Invert' takes 1 child",
                            "behaviour tree townsman: 'rest' takes 0 children",
                            "behaviour tree townsman: 'rest': max is below min",
                            "behaviour tree townsman: no condition 'Sees' (content code registers conditions)",
                            "behaviour tree townsman: no task '' (content code registers tasks)",
                            "behaviour tree townsman: 'Walk' has no parameter 'pace'",
                        }));
}

}  // namespace
}  // namespace korvale
