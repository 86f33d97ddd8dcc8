// The scene the game builds for a frame of a small world: the camera and its far plane, the listener,
// the mesh uploads taken from the world, what is drawn and what casts a shadow, and the interface's
// Model elements with what they show.
#include "game/scene/frame_scene.h"

#include "assets/project_settings.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "mesh_asset/mesh_render.h"
#include "occlusion/occlusion.h"
#include "renderer/map_batches.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace korvale {
namespace {

// Flat ground over [-half, half] on x and z, in 4 m squares.
std::shared_ptr<const grid::Ground> flat_ground(float half) {
    MeshData mesh;
    for (float x = -half; x < half; x += 4.0f) {
        for (float z = -half; z < half; z += 4.0f) {
            const std::uint32_t b = std::uint32_t(mesh.vertices.size());
            for (const Vec3 p :
                 {Vec3(x, 0, z), Vec3(x + 4, 0, z), Vec3(x, 0, z + 4), Vec3(x + 4, 0, z + 4)}) {
                mesh.vertices.push_back({.position = p, .normal = {0, 1, 0}, .color = {1, 1, 1}});
            }
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
        }
    }
    return std::make_shared<const grid::Ground>(grid::Ground::from_terrain_mesh(std::move(mesh), {}));
}

MeshData box() {
    MeshBuilder b;
    b.add_box(Mat4(1.0f), Vec3(0.5f), Vec3(1, 1, 1));
    return {.vertices = b.vertices, .indices = b.indices};
}

// Stands its actor where it was put.
class Stands final : public ModuleRuntime {
public:
    explicit Stands(Mat4 at) : at_(at) {}
    TypeId type_id() const override { return TypeId{7, 8}; }
    std::optional<Mat4> transform(float) const override { return at_; }

private:
    Mat4 at_;
};

class FrameScene : public ::testing::Test {
protected:
    void SetUp() override {
        Environment& e = world_.map.environment;
        e.sun_dir = {0.3f, 1.0f, 0.2f};
        e.fog_start = 50.0f;
        e.fog_end = 200.0f;
        world_.ground = flat_ground(40.0f);
        world_.mesh_cache.keep_render_data = true;  // a drawn cache announces its meshes
        box_ = world_.mesh_cache.slot_with("Box", box());
        in_.world = &world_;
        in_.settings = &settings_;
        in_.camera = {.eye = {0, 2, 10}, .look_at = {0, 1, 0}, .fov = 60.0f};
        in_.view = {.low_width = 640, .low_height = 360, .window_width = 1280, .window_height = 720};
    }
    std::uint32_t add_object(Vec3 at, std::optional<ShadowSettings> shadow = std::nullopt) {
        WorldObject o;
        o.placement = glm::translate(Mat4(1.0f), at);
        o.mesh = box_;
        o.shadow = shadow;
        world_.objects.push_back(std::move(o));
        return std::uint32_t(world_.objects.size() - 1);
    }

    World world_;
    ProjectSettings settings_;
    std::uint32_t box_ = 0;
    scene::SceneInputs in_;
    scene::SceneState state_;
};

TEST_F(FrameScene, TheWorldsCameraLightMeshesAndObjects) {
    const std::uint32_t seen = add_object({0, 0, 0}, ShadowSettings{});
    const std::uint32_t behind = add_object({0, 0, 30});  // behind the eye, no shadow
    scene::FrameScene frame = scene::build_frame_scene(state_, in_);
    const renderer::Scene& s = frame.scene;

    EXPECT_EQ(s.camera.eye, in_.camera.eye);
    EXPECT_EQ(s.environment, world_.map.environment);
    EXPECT_EQ(s.ground, world_.ground);
    EXPECT_FLOAT_EQ(s.far_plane, 201.0f);  // the fog end + 1 beats the ground's 80 m x 80 m diagonal
    EXPECT_EQ(frame.listener.position, in_.camera.eye);
    EXPECT_NEAR(frame.listener.right.x, 1.0f, 1e-6f);

    ASSERT_EQ(s.mesh_uploads.size(), 1u);  // the box, handed over once
    EXPECT_EQ(s.mesh_uploads[0].slot, box_);
    EXPECT_TRUE(world_.mesh_cache.uploads.empty());

    EXPECT_EQ(s.object_seen, (std::vector<std::uint8_t>{1, 0}));
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].mesh, box_);
    EXPECT_EQ(s.record_object, (std::vector<std::uint32_t>{seen}));
    ASSERT_EQ(s.casters.size(), 1u);
    EXPECT_EQ(s.casters[0].object, seen);
    EXPECT_TRUE(s.stencil_meshes.empty());  // a blob needs no mesh
    ASSERT_TRUE(s.occlusion);
    EXPECT_EQ(s.occlusion->width(), 320u);
    EXPECT_TRUE(s.low_quads.empty() && s.model_draws.empty());
    (void)behind;

    // The far plane: the largest of the ground's diagonal, the draw distance and the fog end + 1.
    world_.map.environment.fog_end = 10.0f;
    EXPECT_NEAR(scene::far_plane(world_), std::hypot(80.0f, 80.0f), 1e-3f);
    EXPECT_FLOAT_EQ(scene::far_plane(world_, 500.0f), 500.0f);
    world_.map.environment.fog_end = std::nanf("");
    EXPECT_NEAR(scene::far_plane(world_), std::hypot(80.0f, 80.0f), 1e-3f);
}

TEST_F(FrameScene, AModelElementOfThePlayerShowsTheLocalCharacter) {
    const std::uint32_t body = add_object({0, 0, 0});
    const Mat4 at = glm::translate(Mat4(1.0f), Vec3(0, 0, 0));
    Actor me;
    me.object = body;
    me.driver = PlayerDriver{.controller = "", .bindings = {}, .player_id = 2};
    me.modules.push_back(ActorModule{"Stands", std::make_unique<Stands>(at)});
    world_.actors.push(std::move(me));
    in_.local_player = 2;

    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiRuntime ui{&media};
    OpenScreen screen;
    screen.screen.resolution = UiResolution::LowRes;
    Element model;
    ModelProps props;
    props.player = true;
    model.kind = props;
    model.anchor_min = model.anchor_max = {0, 0};
    model.pivot = {0, 0};
    model.offset = {100, 100};
    model.size = {20, 20};
    screen.live.push_back(std::move(model));
    ui.screens.push_back(std::move(screen));
    in_.ui = &ui;
    in_.media = &media;

    const scene::FrameScene frame = scene::build_frame_scene(state_, in_);
    const renderer::Scene& s = frame.scene;
    ASSERT_EQ(s.model_draws.size(), 1u);
    EXPECT_TRUE(s.model_draws[0].player);
    ASSERT_EQ(s.model_meshes.size(), 1u);
    ASSERT_TRUE(s.model_meshes[0].stands);
    ASSERT_EQ(s.model_meshes[0].pieces.size(), 1u);
    EXPECT_EQ(s.model_meshes[0].pieces[0].mesh, box_);
}

// A dune 80 m high across the map, its crest 150 m ahead of a camera standing at the centre.
float dune_ahead(float, float z, std::uint32_t, const Params&) {
    const float from_crest = (z + 150.0f) / 60.0f;
    return 80.0f * std::exp(-from_crest * from_crest);
}

TEST(FrameSceneOcclusion, AGroundBatchBehindADuneIsHiddenAndOneBeforeItIsNot) {
    World world;
    world.ground = std::make_shared<const grid::Ground>(grid::Ground::from_generator(
        TerrainGeneratorEntry{.name = "dune", .height = dune_ahead}, MapAsset{.terrain_size = 1024.0f}, 1));
    world.map.environment.fog_start = 150.0f;
    world.map.environment.fog_end = 700.0f;
    const Occlusion occlusion = Occlusion::build(*world.ground);
    ProjectSettings settings;
    scene::SceneInputs in{.world = &world,
                          .settings = &settings,
                          .camera = {.eye = {0, 2, 0}, .look_at = {0, 2, -10}, .fov = 60.0f},
                          .view = {.low_width = 640, .low_height = 360, .window_width = 640, .window_height = 360,
                                   .map_occlusion = &occlusion}};
    scene::SceneState kept;
    const scene::FrameScene built = scene::build_frame_scene(kept, in);
    ASSERT_TRUE(built.scene.occlusion.has_value());
    struct Case {
        const char* name;
        std::int32_t x, z;  // the 128 m square
        bool hidden;
    };
    const Case cases[] = {
        {"the square the camera stands on", 0, -1, false},
        {"the square of the dune's near slope", 0, -2, false},
        {"two squares behind the crest", 0, -4, true},
        {"the far edge of the map behind it", -1, -4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<client::MapMeshCell> cells = client::split_map_mesh(world.ground->mesh);
        const auto cell = std::find_if(cells.begin(), cells.end(), [&](const client::MapMeshCell& m) {
            return m.x == c.x && m.z == c.z;
        });
        ASSERT_NE(cell, cells.end());
        // The batch's sphere as the renderer makes it.
        const MeshBounds b = mesh::bounds(cell->mesh.vertices);
        const Vec3 centre = (b.min + b.max) * 0.5f;
        const float radius = glm::length(b.max - b.min) * 0.5f;
        EXPECT_EQ(built.scene.occlusion->sphere_hidden(centre, radius), c.hidden);
    }
}

}  // namespace
}  // namespace korvale
