#include "game/world/actor.h"

#include "math/transform.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

class Answering final : public ModuleRuntime {
public:
    Answering(std::optional<MotionSample> motion, std::optional<Mat4> transform)
        : motion_(motion), transform_(transform) {}
    TypeId type_id() const override { return TypeId{1, 2}; }
    std::optional<MotionSample> motion(float fraction) const override {
        last_fraction = fraction;
        return motion_;
    }
    std::optional<Mat4> transform(float) const override { return transform_; }
    mutable float last_fraction = -1.0f;

private:
    std::optional<MotionSample> motion_;
    std::optional<Mat4> transform_;
};

ModuleList modules_of(std::vector<std::pair<std::optional<MotionSample>, std::optional<Mat4>>> answers) {
    ModuleList list;
    for (auto& [motion, transform] : answers) {
        list.push_back({.name = "M", .module = std::make_unique<Answering>(motion, transform)});
    }
    return list;
}

TEST(ActorList, HandlesCarryGenerations) {
    ActorList list;
    const ActorHandle a = list.push(Actor{.object = 4});
    const ActorHandle b = list.push(Actor{.object = 7});
    EXPECT_EQ(a, (ActorHandle{0, 1}));
    EXPECT_EQ(b, (ActorHandle{1, 2}));
    ASSERT_NE(list.get(b), nullptr);
    EXPECT_EQ(list.get(b)->object, 7u);
    EXPECT_EQ(list.get(b)->index, 1u);

    list.actors()[0].gone = true;
    struct Case {
        const char* name;
        ActorHandle handle;
        bool valid;
    };
    const Case cases[] = {
        {"live", b, true},
        {"gone", a, false},
        {"past the end", {2, 2}, false},
        {"older generation", {1, 1}, false},
        {"newer generation", {1, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.get(c.handle) != nullptr, c.valid);
        EXPECT_EQ(c.handle.is_valid(list), c.valid);
    }

    // A map start clears the actors; the counter goes on, so old handles never match new actors.
    list.clear();
    const ActorHandle c = list.push(Actor{});
    EXPECT_EQ(c, (ActorHandle{0, 3}));
    EXPECT_FALSE(a.is_valid(list));
    EXPECT_EQ(list.generation_counter(), 3u);
}

TEST(Actor, MotionFromModulesOrPlacement) {
    const MotionSample moving{.position = {1, 2, 3}, .heading = {1, 0, 0}, .speed = 4};
    const Mat4 moved = Transform{.location = {5, 0, 0}, .rotation = {90, 0, 0}}.to_mat4();
    const Mat4 placement = Transform{.location = {0, 1, 0}}.to_mat4();
    const Mat4 upright = Transform{.location = {0, 0, 9}, .rotation = {0, 90, 0}}.to_mat4();
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<MotionSample>, std::optional<Mat4>>> answers;
        Mat4 fallback;
        MotionSample want;
    };
    const Case cases[] = {
        {"the first motion answer", {{std::nullopt, moved}, {moving, std::nullopt}}, placement, moving},
        {"the first transform answer",
         {{std::nullopt, std::nullopt}, {std::nullopt, moved}},
         placement,
         {.position = {5, 0, 0}, .heading = {1, 0, 0}, .speed = 0}},
        {"no modules: the placement",
         {},
         placement,
         {.position = {0, 1, 0}, .heading = {0, 0, 1}, .speed = 0}},
        {"looking straight up", {}, upright, {.position = {0, 0, 9}, .heading = {0, 0, 1}, .speed = 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleList modules = modules_of(c.answers);
        const MotionSample got = Actor::motion(modules, 0.25f, c.fallback);
        EXPECT_NEAR(got.position.x, c.want.position.x, 1e-5f);
        EXPECT_NEAR(got.position.y, c.want.position.y, 1e-5f);
        EXPECT_NEAR(got.position.z, c.want.position.z, 1e-5f);
        EXPECT_NEAR(got.heading.x, c.want.heading.x, 1e-5f);
        EXPECT_EQ(got.heading.y, 0.0f);
        EXPECT_NEAR(got.heading.z, c.want.heading.z, 1e-5f);
        EXPECT_EQ(got.speed, c.want.speed);
    }
    const ModuleList one = modules_of({{moving, std::nullopt}});
    (void)Actor::motion(one, 0.25f, placement);
    EXPECT_EQ(static_cast<const Answering&>(*one[0].module).last_fraction, 0.25f);
}

TEST(HeldItem, FromItemKeepsZoomAtLeastOne) {
    const ItemClass scope{
        .name = "Scope", .view_screen = "scope_view", .view_fov = 20, .view_height = 1.5f, .view_zoom = 0.5f};
    EXPECT_EQ(HeldItem::from_item(scope, "belt/0"), (HeldItem{.item = "Scope",
                                                              .path = "belt/0",
                                                              .view_screen = "scope_view",
                                                              .view_fov = 20,
                                                              .view_zoom = 1,
                                                              .view_height = 1.5f}));
}

}  // namespace
}  // namespace korvale
