// The rewind history: when frames are recorded, which frame an actor ticks against, the blended
// view at a shot's time, and the shots handed to a welcomed player's actor.

#include "game/world/rewind.h"
#include "step_doubles.h"

#include "physics/triangle_tree.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace korvale::step_test {
namespace {

Mat4 at(Vec3 p, float yaw = 0.0f, float scale = 1.0f) {
    return glm::scale(glm::rotate(glm::translate(Mat4(1.0f), p), yaw, Vec3(0.0f, 1.0f, 0.0f)), Vec3(scale));
}

void expect_near(const Mat4& got, const Mat4& want) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], want[c][r], 1e-4f) << "column " << c << " row " << r;
    }
}

HitFrame frame(double time, std::vector<Solid> solids, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
               std::vector<grid::ActorBounds> bounds = {}) {
    HitFrame f;
    f.time = time;
    f.solids.solids = std::move(solids);
    f.solids.ranges = std::move(ranges);
    f.solids.bounds = std::move(bounds);
    return f;
}

Solid box(const Mat4& placement, Vec3 centre, Vec3 half) { return Solid::new_box(placement, centre, half).value(); }

// A world with a hit-boxed actor "target" that moves 1 m along x every step, and a walker that a
// player drives; steps at `rate`.
struct RewindWorld : StepWorld {
    ActorHandle target;
    ActorHandle walker;
    std::uint32_t player = 0;
    std::uint32_t rate = 60;

    RewindWorld() {
        target = add("target", {.hit_box = true});
        walker = add("walker");
        player = add_player(walker);
    }
    void run(int steps) {
        for (int i = 0; i < steps; ++i) {
            fake(target).position.x += 1.0f;
            world.step_actors(1.0f / static_cast<float>(rate));
        }
    }
};

TEST(Rewind, Recording) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        float delay;
        bool welcomed;
        int steps;
        std::size_t frames;
    };
    const Case cases[] = {
        {"nobody delayed or welcomed", 60, 0.0f, false, 10, 0},
        {"a frame every step at 60 a second", 60, 0.1f, false, 6, 6},
        {"every other step at 120 a second", 120, 0.0f, true, 5, 3},
        // Frames live for the window + 0.05 s, and the oldest is reused 0.01 s before: 15 at 60 a second.
        {"the history stays short", 60, 0.1f, false, 120, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RewindWorld w;
        w.rate = c.rate;
        w.world.players.at(w.player).rewind_delay = c.delay;
        w.world.players.at(w.player).welcomed = c.welcomed;
        w.run(c.steps);
        EXPECT_EQ(w.world.rewind_history.size(), c.frames);
        if (c.frames == 0) {
            EXPECT_FALSE(rewind::nearest_frame(w.world, w.world.shared_values.clock));
            EXPECT_FALSE(rewind::view_at(w.world, w.world.shared_values.clock));
            continue;
        }
        // Each frame holds the shapes of its step: the target's sphere 1 m further each step.
        const HitFrame& newest = w.world.rewind_history.back();
        EXPECT_EQ(newest.time, w.world.shared_values.clock);
        ASSERT_EQ(newest.solids.solids.size(), 1u);
        EXPECT_EQ(newest.solids.solids[0].centre.x, static_cast<float>(c.steps));
        EXPECT_LE(w.world.shared_values.clock - w.world.rewind_history.front().time, rewind::keep_time(w.world));
    }
    // No one delayed or welcomed any more: the history empties at once.
    RewindWorld w;
    w.world.players.at(w.player).rewind_delay = 0.1f;
    w.run(5);
    w.world.players.at(w.player).rewind_delay = 0.0f;
    w.run(1);
    EXPECT_TRUE(w.world.rewind_history.empty());
}

TEST(Rewind, NearestFrameAndViewAtATime) {
    const Solid sphere_a = Solid::new_sphere(Vec3(0.0f), 1.0f);
    const Solid sphere_b = Solid::new_sphere(Vec3(4.0f, 0.0f, 0.0f), 1.0f);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> one{{0, 1}};
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> other{{0, 1}, {1, 1}};
    struct Case {
        const char* name;
        std::vector<HitFrame> frames;
        double t;
        std::optional<double> view_time;  // none: no view
        float centre_x;                   // of the view's first solid
    };
    const Case cases[] = {
        {"an empty history", {}, 1.0, std::nullopt, 0.0f},
        {"older than every frame: the oldest", {frame(1.0, {sphere_a}, one), frame(2.0, {sphere_b}, one)}, 0.5, 1.0, 0.0f},
        {"newer than every frame: the newest", {frame(1.0, {sphere_a}, one), frame(2.0, {sphere_b}, one)}, 3.0, 2.0, 4.0f},
        {"blended between", {frame(1.0, {sphere_a}, one), frame(2.0, {sphere_b}, one)}, 1.25, 1.25, 1.0f},
        {"different ranges, f below 0.5: the earlier whole",
         {frame(1.0, {sphere_a}, one), frame(2.0, {sphere_b}, other)}, 1.4, 1.0, 0.0f},
        {"different ranges, f = 0.5: the later whole",
         {frame(1.0, {sphere_a}, one), frame(2.0, {sphere_b}, other)}, 1.5, 2.0, 4.0f},
        {"different radii: the nearer sphere",
         {frame(1.0, {sphere_a}, one), frame(2.0, {Solid::new_sphere(Vec3(4.0f, 0.0f, 0.0f), 2.0f)}, one)}, 1.25, 1.25, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        for (const HitFrame& f : c.frames) world.rewind_history.push_back(f);
        const ShotView view = rewind::view_at(world, c.t);
        ASSERT_EQ(view.has_value(), c.view_time.has_value());
        if (!view) continue;
        EXPECT_EQ(view->time, *c.view_time);
        ASSERT_FALSE(view->solids.solids.empty());
        EXPECT_FLOAT_EQ(view->solids.solids[0].centre.x, c.centre_x);
    }

    // The nearest frame: the older one on a tie.
    World world;
    for (const double t : {1.0, 2.0, 3.0}) world.rewind_history.push_back(frame(t, {}, {}));
    EXPECT_EQ(rewind::nearest_frame(world, 1.5), 0u);
    EXPECT_EQ(rewind::nearest_frame(world, 2.6), 2u);
    EXPECT_EQ(rewind::nearest_frame(world, -5.0), 0u);
    EXPECT_EQ(rewind::nearest_frame(world, 9.0), 2u);
}

TEST(Rewind, BlendedBoxSphereAndMeshAgainstHandValues) {
    const auto tree = std::make_shared<const TriangleTree>(TriangleTree::build({}));
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    const std::vector<Solid> a{
        box(at(Vec3(0.0f)), Vec3(0.0f), Vec3(1.0f, 2.0f, 3.0f)),
        Solid::new_sphere(Vec3(0.0f, 0.0f, 0.0f), 0.5f),
        Solid::new_mesh(at(Vec3(0.0f), 0.0f, 1.0f), tree).value(),
        box(at(Vec3(0.0f)), Vec3(0.0f), Vec3(1.0f)),
    };
    const std::vector<Solid> b{
        box(at(Vec3(8.0f, 0.0f, 0.0f), quarter), Vec3(0.0f, 4.0f, 0.0f), Vec3(1.0f, 2.0f, 3.0f)),
        Solid::new_sphere(Vec3(0.0f, 8.0f, 0.0f), 0.5f),
        Solid::new_mesh(at(Vec3(0.0f, 4.0f, 0.0f), 0.0f, 3.0f), tree).value(),
        box(at(Vec3(8.0f, 0.0f, 0.0f)), Vec3(0.0f), Vec3(2.0f)),  // other half extents: not blended
    };
    const std::vector<grid::ActorBounds> bounds_a{{.present = 1, .centre = Vec3(0.0f), .radius = 1.0f}, {.present = 0}};
    const std::vector<grid::ActorBounds> bounds_b{{.present = 1, .centre = Vec3(8.0f, 0.0f, 0.0f), .radius = 3.0f},
                                            {.present = 1, .centre = Vec3(1.0f), .radius = 2.0f}};
    World world;
    world.rewind_history.push_back(frame(1.0, a, {{0, 3}, {3, 4}}, bounds_a));
    world.rewind_history.push_back(frame(2.0, b, {{0, 3}, {3, 4}}, bounds_b));

    const ShotView view = rewind::view_at(world, 1.25);  // f = 0.25: the nearer frame is the earlier
    ASSERT_TRUE(view);
    EXPECT_EQ(view->time, 1.25);
    EXPECT_EQ(view->solids.ranges, world.rewind_history.front().solids.ranges);
    ASSERT_EQ(view->solids.solids.size(), 4u);
    const Solid& blended_box = view->solids.solids[0];
    EXPECT_EQ(blended_box.shape, SolidShape::box);
    EXPECT_EQ(blended_box.half_extents, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(blended_box.centre.y, 1.0f);
    expect_near(blended_box.to_world, at(Vec3(2.0f, 0.0f, 0.0f), quarter / 4.0f));
    expect_near(blended_box.to_local, glm::inverse(at(Vec3(2.0f, 0.0f, 0.0f), quarter / 4.0f)));
    EXPECT_EQ(view->solids.solids[1].centre, Vec3(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(view->solids.solids[1].radius, 0.5f);
    EXPECT_EQ(view->solids.solids[2].triangles, tree);  // the mesh is shared, not copied
    expect_near(view->solids.solids[2].to_world, at(Vec3(0.0f, 1.0f, 0.0f), 0.0f, 1.5f));
    EXPECT_EQ(view->solids.solids[3].half_extents, Vec3(1.0f));  // the nearer frame's box
    expect_near(view->solids.solids[3].to_world, at(Vec3(0.0f)));
    ASSERT_EQ(view->solids.bounds.size(), 2u);
    EXPECT_EQ(view->solids.bounds[0].centre, Vec3(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(view->solids.bounds[0].radius, 3.0f);  // the larger
    EXPECT_EQ(view->solids.bounds[1].present, 0u);   // the nearer frame's entry
}

TEST(Rewind, ModuleTicksJudgeShotsAgainstTheirMoment) {
    RewindWorld w;
    Player& p = w.world.players.at(w.player);
    p.welcomed = true;
    p.rewind_delay = 1.0f;  // beyond the window: rewinds by the window only
    w.run(30);
    const double now = w.world.shared_values.clock;
    const ActorHandle other = w.add("other");
    w.world.host_part.pending_shots.push_back(
        PendingShot{.item = "Rifle", .shooter = w.walker, .time = now - 0.1, .number = 7});
    w.world.host_part.pending_shots.push_back(
        PendingShot{.item = "Rifle", .shooter = other, .time = now, .number = 8});
    w.world.host_part.pending_shots.push_back(
        PendingShot{.item = "Gone", .shooter = ActorHandle{99, 0}, .time = now, .number = 9});
    w.run(1);

    // The walker ticked against the frame of clock - 0.2 s: the target 12 steps back.
    const FakeModule& walker = w.fake(w.walker);
    ASSERT_EQ(walker.shots_seen.size(), 1u);
    const RewoundShot& shot = walker.shots_seen[0];
    EXPECT_EQ(shot.item, "Rifle");
    EXPECT_EQ(shot.number, 7u);
    EXPECT_EQ(shot.shooter, w.walker.index);
    EXPECT_NEAR(shot.age, 0.1f + 1.0f / 60.0f, 1e-4f);
    // The other actor's shot waits (its driver is no welcomed player); an invalid shooter's is dropped.
    ASSERT_EQ(w.world.host_part.pending_shots.size(), 1u);
    EXPECT_EQ(w.world.host_part.pending_shots[0].number, 8u);

    // The walker ticked against the frame nearest to clock - 0.2 s: the target 12 steps back; the
    // shot against the shapes of its own time, 6 steps before the clock then.
    ASSERT_TRUE(walker.first_shape_seen);
    EXPECT_EQ(walker.first_shape_seen->x, 31.0f - 12.0f);
    ASSERT_EQ(walker.shot_first_shapes.size(), 1u);
    ASSERT_TRUE(walker.shot_first_shapes[0]);
    EXPECT_NEAR(walker.shot_first_shapes[0]->x, 24.0f, 1e-3f);
    // The target itself ticks against the current shapes: no delayed player drives or rides it.
    EXPECT_EQ(w.fake(w.target).first_shape_seen->x, 30.0f);

    // A shot whose shooter never ticks as a welcomed player's goes once it is older than the history.
    w.run(13);  // the shot is 0.233 s old
    EXPECT_EQ(w.world.host_part.pending_shots.size(), 1u);
    w.run(3);
    EXPECT_TRUE(w.world.host_part.pending_shots.empty());
}

TEST(Rewind, AnActorKeepsAtMost64WaitingShotsDroppingAndCountingTheOldest) {
    World world;
    const ActorHandle flooder{3, 0};
    const ActorHandle other{4, 0};
    for (std::uint32_t n = 0; n < 70; ++n)
        rewind::queue_shot(world, PendingShot{.item = "Rifle", .shooter = flooder, .number = n});
    for (std::uint32_t n = 100; n < 103; ++n)
        rewind::queue_shot(world, PendingShot{.item = "Rifle", .shooter = other, .number = n});
    ASSERT_EQ(world.host_part.pending_shots.size(), 64u + 3u);
    std::vector<std::uint32_t> kept;
    for (const PendingShot& shot : world.host_part.pending_shots)
        if (shot.shooter == flooder) kept.push_back(shot.number);
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.front(), 6u);  // the six oldest went
    EXPECT_EQ(kept.back(), 69u);
    ASSERT_EQ(world.host_part.refusals.size(), 6u);
    for (const RefusedWord& r : world.host_part.refusals) {
        EXPECT_EQ(r.actor, flooder);
        EXPECT_EQ(r.word.text(), "dropped");
    }
}

}  // namespace
}  // namespace korvale::step_test
