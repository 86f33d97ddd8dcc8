#pragma once
// The frame's scene from the world: everything the renderer draws this frame (renderer/scene.h) and
// where the listener stands, built in one call from the client's world copy, its particles and its
// interface, against the renderer's side of the frame (`renderer::FrameView`).
//
// The build runs in this order: the camera and its far plane; the interface laid out against this
// frame's view-projection and walked into quad lists and model draws; what each Model element shows
// (which may load meshes); the mesh uploads the world has queued (those just loaded included); the
// culling view and the occlusion grid; the particle lists; the world's draw lists and shadow casters
// (world_draw_lists.h). The world's mesh cache gives up its uploads; nothing else of the world
// changes, apart from the interface meshes loaded and the particle systems' in-view flags.

#include "audio/audio.h"  // Listener
#include "game/scene/interface_models.h"
#include "renderer/frame_uniforms.h"
#include "renderer/scene.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

class ParticleSystem;
class UiMedia;
class UiRuntime;
struct ProjectSettings;
struct World;

namespace scene {

// What the build borrows of the client for one call.
struct SceneInputs {
    World* world = nullptr;                     // required
    const ProjectSettings* settings = nullptr;  // required
    Camera camera = {};
    renderer::FrameView view = {};
    UiRuntime* ui = nullptr;   // none: no interface
    UiMedia* media = nullptr;  // required with particles or an interface
    std::vector<ParticleSystem>* particles = nullptr;
    float tick_remainder = 0.0f;  // seconds left in the play step's accumulator
    std::uint32_t local_player = 0;
    bool marker_display = false;  // off in the program
    std::string status_message = {};
    // The software cursor: shown, and the mouse in window pixels while known.
    bool cursor_shown = false;
    std::optional<std::array<float, 2>> mouse = {};
    std::vector<float> grid_cells = {};  // storage for the frame's occlusion grid (the renderer's spare)
    double scale_factor = 1.0;  // the window's
};

// What the build keeps across frames.
struct SceneState {
    ReportedProblems reported;  // interface model problems already printed
};

struct FrameScene {
    renderer::Scene scene;
    audio::Listener listener;  // at the camera's eye, facing its look-at point
};

FrameScene build_frame_scene(SceneState& state, SceneInputs& in);

// The far plane of the world view: the largest of the ground's horizontal diagonal, the draw
// distance and the fog end + 1 (values that are not numbers lose).
float far_plane(const World& world, float draw_distance = 0.0f);

}  // namespace scene
}  // namespace korvale
