#pragma once
// The interface's work for one frame: `UiRuntime::update`.
//
// It rebuilds the frame's bound values from the client's world copy, keeps open the screens the
// player's situation lists, keeps one keyed instance per name tag and quest mark, opens and closes the
// screens that keys and game state call for, copies what the scripts show, lays the screens out, runs
// the frame's input, the scripts' per-frame functions and the resulting commands, and hands back the
// game actions that `in.apply` (the settings code) did not carry out itself.
//
// `UiGameSide` is the interface-side state the game state keeps beside the runtime; `UiFrameInputs`
// is what one frame reads of the game (borrowed for the call). What the client's world copy receives
// from the host but `World` does not keep (joined flag, party and quest state, quest marks, chat lines,
// the chart image) comes through the inputs.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assets/project_settings.h"
#include "code/registry.h"
#include "code/outputs.h"
#include "game/world/world.h"
#include "input/input.h"
#include "ui/runtime/runtime.h"

namespace korvale {

struct UiGameSide {
    std::optional<std::size_t> hovered_object;  // index into the world's objects
    std::optional<std::pair<std::size_t, float>> too_far;  // object index, seconds left
    std::vector<std::string> listed_screens;
    Values bound;
    struct Fade {
        bool seen = false;
        float fade = 0.0f;  // 0..1
    };
    std::map<net_state::NetId, Fade> tag_fades;
    float tag_timer = 0.0f;  // seconds to the next line-of-sight refresh
    bool aim_cursor = false;
    bool cursor_freed = false;
    bool chat_key = false;  // the chat key was pressed this frame (opens the chat line at the end)
};

struct UiFrameInputs {
    const ProjectSettings& settings;
    const UiScreenDefs& defs;
    const Input& input;
    float dt = 0.0f;  // seconds, at most 0.05
    World* world = nullptr;  // the client's world copy; null outside a game
    std::uint32_t player_id = 0;
    UiFrameSource frame_source = {};

    // The play camera.
    Vec3 eye{0.0f};
    Vec3 facing{0.0f, 0.0f, -1.0f};  // the camera's facing direction
    float fov = 60.0f;                // degrees
    std::optional<Vec3> aim_point = {};
    float view_zoom = 1.0f;
    bool cursor_free = true;     // the cursor is shown this frame
    bool cursor_grabbed = false;  // held for mouse look

    // What the client's world copy holds from the host.
    bool joined = false;
    PartyState party = {};
    QuestJournal quests = {};
    std::vector<QuestMarker> marks = {};
    std::vector<ChatEntry> chat_lines = {};  // received since the last frame; moved into the chat log
    std::string chart_image = {};
    std::optional<KeyBindings> bindings = {};  // the key bindings in force; none: nothing bound
    std::vector<ScreenPopup> popups = {};  // queued by the play step; opened and emptied

    // Whether nothing solid stands between two points (the world's static solids); none: always.
    std::function<bool(Vec3, Vec3)> line_of_sight = {};
    // The settings code: carries an action out and answers false, or answers true to keep it.
    std::function<bool(const GameAction&)> apply = {};
    std::vector<UiPress>* presses = nullptr;             // the play step's presses of this frame
    std::vector<PlayerAction>* queued_actions = nullptr;  // item requests for the client to send
};

namespace ui {
// A ray of the aim: origin and unit direction, world space.
struct AimRay {
    Vec3 origin{0.0f};
    Vec3 direction{0.0f, 0.0f, -1.0f};
};
// The aim ray: through the mouse position (window pixels) while the cursor is free, else through the
// middle of the game view; unprojected from depth 0 towards depth 1 through the inverse of the
// source's view-projection. None when it has no direction, or the free cursor has no position.
std::optional<AimRay> aim_ray(const UiFrameSource& source, std::optional<std::array<float, 2>> mouse, bool cursor_free);
// How far the aim reaches along a ray: 60 m, cut short by the static solids near its middle.
float aim_reach(const World& world, const AimRay& ray);
// The item lying in the world that the ray meets first within `reach` (its box grown by 0.12 m); of
// equal distances the earlier object.
std::optional<std::size_t> hovered_item(const World& world, const AimRay& ray, float reach);

// The frame's bound values of the local player (the parts the world keeps). `hovered` is the object
// under the aim; `too_far` the too-far notice (object, seconds left).
Values bound_values(const World& world, std::uint32_t player_id, Vec3 facing, std::optional<Vec3> aim_point,
                    float view_zoom, std::optional<std::size_t> hovered,
                    const std::optional<std::pair<std::size_t, float>>& too_far);
// The screens the player's situation lists: a passenger's seat screens, its actor's class chain's
// first list, then the view screen of what it looks through, then the hold screens of what it holds out.
std::vector<std::string> listed_screens(const World& world, std::uint32_t player_id);
// Compass heading of a facing direction: 0 north (-Z), 90 east (+X), in 0..360.
float heading_degrees(Vec3 facing);
// The first registered quest (in registry order) that a talk target of this object name serves for a
// player with this journal: under way and Going at its giver; Done at its giver or hand-in object; not
// had (or Lost) at its giver while the host lists it as one the player can take.
const RegisteredQuest* quest_served_by(const World& world, const QuestJournal& journal, std::string_view object_name);
}  // namespace ui

}  // namespace korvale
