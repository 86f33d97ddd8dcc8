#pragma once
// Particle effect files ("*.particles.ron"): one `ParticleEffect`, a few effect-wide values and a
// list of `Emitter`s, each spawning, moving and drawing its own particles.
//
// Every key is optional and takes the default of the member initialisers below when left out; keys
// are matched exactly (case-sensitive); any other key's value is read and skipped; a key given twice
// is an error naming it. Pairs are written (a, b) and triples (x, y, z), exactly two or three
// numbers. Texts such as `shape`, `blend` and `frame_mode` are kept as written: the runtime compares
// them exactly ("Additive" is not "additive").

#include "base/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

struct Emitter {
    std::string name = "Puffs";
    bool enabled = true;
    std::string texture = {};                        // an image name; empty: the built-in atlas
    std::array<std::uint32_t, 2> frames = {2, 2};    // columns, rows of the image; 0 counts as 1
    std::string frame_mode = "random";               // "random", "life", else always frame 0
    std::string blend = "dithered";                  // "additive", "alpha", else dithered
    std::array<float, 3> color_start = {0.8f, 0.75f, 0.7f};
    std::array<float, 3> color_end = {0.6f, 0.58f, 0.55f};
    float opacity = 0.8f;                            // clamped to 0..1 when drawn
    float fade_in = 0.1f;                            // share of the life
    float fade_out = 0.5f;                           // share of the life
    float near_fade = 0.0f;                          // metres
    float lit = 1.0f;                                // 0 unlit .. 1 fully lit
    std::array<float, 2> size = {0.5f, 2.0f};        // metres at birth, at death
    float size_random = 0.3f;
    float stretch = 0.0f;
    float spin = 30.0f;                              // degrees per second
    float rate = 10.0f;                              // particles per second; negative counts as 0
    std::uint32_t burst = 0;                         // particles at once when the effect starts
    std::uint32_t max = 100;                         // live particles of this emitter at most
    std::array<float, 2> lifetime = {1.5f, 2.5f};    // seconds, min and max
    std::string shape = "point";                     // "sphere", "box", else a point
    std::array<float, 3> extent = {0.2f, 0.2f, 0.2f};  // metres
    std::array<float, 3> offset = {0.0f, 0.0f, 0.0f};  // metres
    bool around_camera = false;
    bool on_ground = false;
    std::array<float, 3> direction = {0.0f, 1.0f, 0.0f};
    float spread = 20.0f;                            // degrees, half-angle of the cone
    std::array<float, 2> speed = {1.0f, 2.0f};       // m/s, min and max
    float inherit = 0.0f;
    float gravity = -0.5f;                           // m/s per second downwards
    float drag = 0.5f;                               // per second
    float wind = 1.0f;
    float turbulence = 0.5f;                         // m/s per second
    bool collide = false;
    float bounce = 0.3f;                             // clamped to 0..1

    // The default emitter.
    static Emitter make_default() { return Emitter{}; }

    // The position of a key in the emitter's key list (the order of the members above), or none for
    // a key that isn't one (it is then read and skipped).
    static std::optional<std::size_t> field_from_name(std::string_view key);

    bool operator==(const Emitter&) const = default;
};

struct ParticleEffect {
    std::string description = {};
    float draw_distance = 0.0f;   // metres; 0 or less: up to the fog's end
    float lod_distance = 60.0f;   // metres; 0 or less: no level of detail
    std::vector<Emitter> emitters = {Emitter{}};

    // The same for the effect's keys: description, draw_distance, lod_distance, emitters.
    static std::optional<std::size_t> field_from_name(std::string_view key);

    bool operator==(const ParticleEffect&) const = default;
};

namespace particles {

// Reads one effect file's whole text; the error begins with "line:column: ".
Result<ParticleEffect> read_effect(std::string_view text);

// `read_effect` in the shape the content scan's reader table takes (`ContentReaders::particle_effect`).
Result<std::shared_ptr<const ParticleEffect>> read_effect_shared(std::string_view text);

// The texture names the emitters use, trimmed of white space at both ends, empty ones left out, in
// emitter order (`ContentReaders::effect_textures`).
std::vector<std::string> effect_textures(const ParticleEffect& effect);

}  // namespace particles
}  // namespace korvale
