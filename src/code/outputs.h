#pragma once
// What content code tells the rest of the game to show and play.
//
// - `ModuleOutput`: a presentation command a module appends in `ModuleRuntime::present`: a keyed
//   effect, a one-shot effect, a sound, or a held sound kept going under a key. The play step plays
//   them; nothing here plays a sound or draws a particle.
// - `TickEvent`: something that happened to an object during a tick, handed over by `take_events` and
//   given back to the modules when they present; `NamedEvents` walks them by name.
// - `ScreenPopup`: a request to open a small interface screen for a moment.
// Output lists, event cursors and value maps belong to the thread that steps or presents the world.

#include "code/values.h"
#include "math/vec.h"
#include "net_state/word.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
}  // namespace grid
struct ParticleEffect;

// How a sound plays.
struct SoundCue {
    std::uint32_t placed = 0;  // 1: the sound is at `point`; 0: it has no place
    Vec3 point{0.0f};          // world space
    float volume = 1.0f;       // loudness factor, 1 as recorded
    float pitch = 1.0f;        // playback speed factor, 1 as recorded
    float range = 0.0f;        // metres within which it is heard
};

// Where a particle effect starts and how it emits.
struct EffectSpawn {
    Mat4 transform{1.0f};    // its +Y axis is the direction the effect faces
    Vec3 velocity{0.0f};     // of the emitter; 0 for a standing burst
    float intensity = 1.0f;  // 1 as authored
    Vec3 tint{1.0f};         // colour factor (r, g, b)
    float last = 0.0f;

    // The same spawn turned by the shortest rotation that takes +Y onto the direction, its
    // translation and other fields kept. Every finite non-zero direction keeps its way, however long
    // or short; a zero direction, or one with an infinite or NaN component, gives +Y.
    EffectSpawn face(Vec3 direction) const;
};

// One presentation command. The kind numbers are those of `kind()`.
class ModuleOutput {
public:
    struct KeyedEffect {        // kind 0
        std::uint32_t key = 0;  // one per emitter, the same tick after tick
        std::shared_ptr<const ParticleEffect> effect = {};
        EffectSpawn spawn = {};
    };
    struct BurstEffect {  // kind 1
        std::shared_ptr<const ParticleEffect> effect = {};
        EffectSpawn spawn = {};
    };
    struct Sound {              // kind 2
        std::string name = {};  // a sound of the content's Sounds
        SoundCue cue = {};
    };
    struct HeldSound {  // kind 3: one playing sound per actor, module and key
        std::uint64_t key = 0;
        std::string name = {};
        SoundCue cue = {};
    };
    using Command = std::variant<KeyedEffect, BurstEffect, Sound, HeldSound>;

    explicit ModuleOutput(Command command) : command_(std::move(command)) {}

    std::uint32_t kind() const { return static_cast<std::uint32_t>(command_.index()); }
    const Command& command() const { return command_; }

    // Appends kind 0.
    static void keyed_effect(std::vector<ModuleOutput>& out, std::uint32_t key,
                             std::shared_ptr<const ParticleEffect> effect, const EffectSpawn& spawn);
    // Appends kind 1.
    static void burst_effect(std::vector<ModuleOutput>& out, std::shared_ptr<const ParticleEffect> effect,
                             const EffectSpawn& spawn);
    // Appends kind 2 when the cue's volume is above 0, else nothing.
    static void play_sound(std::vector<ModuleOutput>& out, std::string_view name, const SoundCue& cue);
    // Appends kind 3 unless the name is empty (the volume is not tested).
    static void hold_sound(std::vector<ModuleOutput>& out, std::uint64_t key, std::string_view name,
                           const SoundCue& cue);

private:
    Command command_;
};

// Something that happened to an object during a tick.
struct TickEvent {
    net_state::Word name = {};  // "shot", "shot_hit", "impact", "slide" ...
    std::optional<std::pair<Vec3, Vec3>> second_place =
        {};  // a further point and a vector (a shot: where it landed)
    Vec3 point{0.0f};
    Vec3 direction{0.0f};
    float amount = 1.0f;  // its strength; 1 when it has none
};

// The events of one name among a list, in list order. The list is borrowed.
class NamedEvents {
public:
    NamedEvents(std::span<const TickEvent> events, std::string_view name) : events_(events), name_(name) {}

    // The next event whose name equals the given one byte for byte, or nullptr at the end.
    const TickEvent* next();

private:
    std::span<const TickEvent> events_ = {};
    std::string_view name_ = {};
    std::size_t at_ = 0;
};

// A hit as the client received it, for a damage-number screen.
struct ReceivedHit {
    float amount = 0.0f;
    Vec3 point{0.0f};
    float harm = 0.0f;
    std::uint32_t serial = 0;  // counts the hits
    bool killed = false;
};

// A request to open a small interface screen for a moment.
struct ScreenPopup {
    std::string screen = {};
    Values values = {};

    // A damage-number screen: "damage" = max(harm, 1); "strength" = clamp(amount / max(reference,
    // 0.001), 0, 1); "killed" 1 or 0; "roll" = the fractional part of serial x 0.618034 (so popups
    // spread evenly); the point "at" = the hit's point. The reference is what a full-strength hit
    // does; callers without one pass the amount itself.
    static ScreenPopup damage_number(std::string_view screen, const ReceivedHit& hit, float reference);
};

// What the play step keeps for one actor and module between presentations.
class PresentState {
public:
    // Stores the value under the key and answers the value stored before, or the new value itself
    // when the key was new.
    float store(std::uint32_t key, float value);

private:
    std::map<std::uint32_t, float> memory_ = {};
};

// What `ModuleRuntime::present` receives.
struct PresentContext {
    float dt = 1.0f / 60.0f;                       // the presentation tick, seconds
    std::span<const TickEvent> events = {};        // addressed to this module since the last call
    PresentState* state = nullptr;                 // kept by the play step for this actor and module
    std::vector<ModuleOutput>* outputs = nullptr;  // to append to
    const SharedValues* shared = nullptr;          // the world's wind and values
    const grid::Ground* ground = nullptr;          // the map's ground

    NamedEvents named(std::string_view name) const { return NamedEvents(events, name); }
};

namespace math {

// The horizontal vector to the right of a heading (radians; 0 faces +Z): (-cos a, 0, sin a).
Vec3 right_of_heading(float heading);

}  // namespace math
}  // namespace korvale
