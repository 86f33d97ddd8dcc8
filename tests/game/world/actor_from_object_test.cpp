#include "game/world/actor.h"
#include "game/world/world_object.h"

#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/module_runtime.h"
#include "code/registry.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

class NullHost final : public ContentHost {
public:
    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view) override { return std::nullopt; }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return nullptr; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string text) override { warnings.push_back(std::move(text)); }
    std::vector<std::string> warnings;
};

class Engine final : public ModuleRuntime {
public:
    explicit Engine(float power) : power(power) {}
    TypeId type_id() const override { return TypeId{7, 7}; }
    float power;
};

std::unique_ptr<ModuleRuntime> make_engine(const FactoryContext& ctx) {
    ctx.warn("no fuel");
    return std::make_unique<Engine>(ctx.fields.number("power"));
}
std::unique_ptr<ModuleRuntime> make_nothing(const FactoryContext&) {
    return nullptr;
}

TEST(Actor, FromWorldObject) {
    CodeRegistry registry;
    registry.add_module({.name = "Engine", .entry = make_engine});
    registry.add_module({.name = "Hollow", .entry = make_nothing});
    WorldObject object;
    object.class_name = "Car";
    object.module_specs = {{"Engine", {{"power", PropValue(90.0f)}}}, {"Hollow", {}}, {"Mesh", {}}};
    object.driver = driver_spec::PlayerController{.controller = "Walker"};
    std::get<driver_spec::PlayerController>(object.driver).bindings.fire = {3};

    NullHost host;
    std::vector<std::string> problems;
    const Actor players =
        Actor::from_world_object(object, 5, "Car 1", Transform{}, true, 2, nullptr, host, registry, problems);
    EXPECT_EQ(problems, (std::vector<std::string>{"Car 1: no fuel"}));
    EXPECT_TRUE(host.warnings.empty());
    ASSERT_EQ(players.modules.size(), 1u);
    EXPECT_EQ(players.modules[0].name, "Engine");
    EXPECT_EQ(static_cast<const Engine&>(*players.modules[0].module).power, 90.0f);
    EXPECT_EQ(players.object, 5u);
    EXPECT_EQ(players.index, unpushed_actor_index);
    EXPECT_EQ(players.player_id(), 2u);
    EXPECT_EQ(std::get<PlayerDriver>(players.driver).bindings.fire, (KeyList{3}));
    EXPECT_EQ(players.sleep_factor, 1.0f);
    EXPECT_FALSE(players.inventory || players.seat || players.wielded_item || players.asleep);

    // The same controller on another object drives nothing.
    const Actor other = Actor::from_world_object(object, 6, "Car 2", Transform{}, false, 2, nullptr, host,
                                                 registry, problems);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(other.driver));
}

TEST(Actor, AiSeeds) {
    EXPECT_EQ(Actor::ai_seed(0), 0x5BD1E995u);
    EXPECT_EQ(Actor::ai_seed(1), 0x9E3779B9u ^ 0x5BD1E995u);
    EXPECT_EQ(Actor::ai_seed(2), (0x9E3779B9u * 2u) ^ 0x5BD1E995u);  // wraps on 32 bits
}

}  // namespace
}  // namespace korvale
