// The frame's scene, built in its order from the world, the particles and the interface.
#include "game/scene/frame_scene.h"

#include "game/scene/occlusion_fill.h"
#include "game/scene/world_draw_lists.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "renderer/frame.h"
#include "renderer/particle_lists.h"
#include "renderer/ui_draw_lists.h"
#include "ui/runtime/runtime.h"

#include <cmath>

namespace korvale::scene {
namespace {

// The larger of two values where one that is not a number loses.
float larger(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// The open screens laid out against this frame's view, then their quads and model draws.
void add_interface(renderer::Scene& scene, SceneInputs& in, const Mat4& view_projection) {
    if (!in.ui) return;
    const UiFrameSource source =
        renderer::ui_frame_source(view_projection, in.view, in.camera, in.scale_factor);
    const UiFrame frame =
        UiFrame::from_window(source, in.settings->window_height, in.settings->ui_resolution);
    in.ui->layout_screens(frame);
    if (!in.media) return;
    const UiDrawInputs draw{.frame = &frame,
                            .status_message = in.status_message,
                            .cursor_shown = in.cursor_shown,
                            .mouse = in.mouse,
                            .settings = in.settings};
    renderer::build_ui_draw_lists(*in.ui, *in.media, draw, scene.low_quads, scene.window_quads,
                                  scene.model_draws);
}

}  // namespace

float far_plane(const World& world, float draw_distance) {
    float diagonal = 0.0f;
    if (world.ground) {
        const world::GroundExtent e =
            world::ground_extent(world.ground->terrain.get(), world.ground->half_extent);
        diagonal = std::hypot(e.max_x - e.min_x, e.max_z - e.min_z);
    }
    return larger(larger(diagonal, draw_distance), world.map.environment.fog_end + 1.0f);
}

FrameScene build_frame_scene(SceneState& state, SceneInputs& in) {
    World& world = *in.world;
    FrameScene out{.scene = {}, .listener = audio::listener_from_camera(in.camera.eye, in.camera.look_at)};
    renderer::Scene& scene = out.scene;
    scene.camera = in.camera;
    scene.far_plane = far_plane(world);
    scene.environment = world.map.environment;
    scene.ground = world.ground;
    const Mat4 view_projection = Camera::view_projection(in.camera, in.view.aspect(), scene.far_plane);
    add_interface(scene, in, view_projection);
    if (!scene.model_draws.empty()) {
        const float to_low = renderer::window_to_low(in.view.low_width, in.view.window_width);
        scene.model_meshes = interface_models(world, in.local_player, scene.model_draws, to_low,
                                              in.view.seconds, state.reported);
    }
    scene.mesh_uploads = std::exchange(world.mesh_cache.uploads, {});
    const CullView view =
        CullView::make(view_projection, in.camera.eye, scene.environment, in.camera.fov, in.view.low_height);
    OcclusionBuffer grid =
        OcclusionBuffer::make(view_projection, in.view.low_width, in.view.low_height, std::move(in.grid_cells));
    fill_occlusion(grid, in.view.map_occlusion, world, world.mesh_cache, view, in.camera.eye);
    if (in.particles && in.media) {
        scene.particles = renderer::build_particle_lists(*in.particles, view, scene.environment,
                                                         in.tick_remainder, *in.media, &grid);
    }
    add_world_draw_lists(scene, world, view, in.local_player, in.marker_display, &grid);
    scene.occlusion = std::move(grid);
    return out;
}

}  // namespace korvale::scene
