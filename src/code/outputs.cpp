/*
 * Builds the commands, popups and small values through which modules say what to show and play.
 * The ModuleOutput functions append to the caller's list in call order, so one list can mix
 * effects and sounds from several calls. NamedEvents and PresentState carry state from call to
 * call: a cursor over a borrowed event list, and the last value stored under a key.
 */
#include "code/outputs.h"

#include "math/unit.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace korvale {

EffectSpawn EffectSpawn::face(Vec3 direction) const {
    const Vec3 up(0.0f, 1.0f, 0.0f);
    const Vec3 to = math::unit_vector(direction).value_or(up);
    Quat turn;
    const float cosine = glm::dot(up, to);
    // Near straight down, both 1 + cosine and the cross product shrink to about zero, leaving
    // nothing to normalize, so a fixed half turn is used instead.
    if (cosine < -0.999999f) {
        turn = Quat(0.0f, 1.0f, 0.0f, 0.0f);  // w, x, y, z: a half turn about +X
    } else {
        const Vec3 axis = glm::cross(up, to);
        // For unit vectors this sum is a multiple of the half-angle quaternion, so normalizing
        // gives the rotation without trigonometry. Direction +X gives cosine 0 and axis (0, 0,
        // -1): a quarter turn about -Z.
        turn = glm::normalize(Quat(1.0f + cosine, axis.x, axis.y, axis.z));
    }
    EffectSpawn turned = *this;
    turned.transform = glm::mat4_cast(turn);
    // The cast yields a pure rotation, so the translation column is copied back; rotation or scale
    // in the old matrix is dropped.
    turned.transform[3] = transform[3];
    return turned;
}

void ModuleOutput::keyed_effect(std::vector<ModuleOutput>& out, std::uint32_t key,
                                std::shared_ptr<const ParticleEffect> effect, const EffectSpawn& spawn) {
    out.emplace_back(KeyedEffect{.key = key, .effect = std::move(effect), .spawn = spawn});
}

void ModuleOutput::burst_effect(std::vector<ModuleOutput>& out, std::shared_ptr<const ParticleEffect> effect,
                                const EffectSpawn& spawn) {
    out.emplace_back(BurstEffect{.effect = std::move(effect), .spawn = spawn});
}

void ModuleOutput::play_sound(std::vector<ModuleOutput>& out, std::string_view name, const SoundCue& cue) {
    // Written as a negated test so that a NaN volume is dropped too.
    if (!(cue.volume > 0.0f)) return;
    out.emplace_back(Sound{.name = std::string(name), .cue = cue});
}

void ModuleOutput::hold_sound(std::vector<ModuleOutput>& out, std::uint64_t key, std::string_view name,
                              const SoundCue& cue) {
    if (name.empty()) return;
    out.emplace_back(HeldSound{.key = key, .name = std::string(name), .cue = cue});
}

const TickEvent* NamedEvents::next() {
    while (at_ < events_.size()) {
        // The cursor moves before the name is compared, so the next call resumes after the event
        // returned here.
        const TickEvent& event = events_[at_++];
        if (event.name.text() == name_) return &event;
    }
    return nullptr;
}

ScreenPopup ScreenPopup::damage_number(std::string_view screen, const ReceivedHit& hit, float reference) {
    ScreenPopup popup{.screen = std::string(screen), .values = {}};
    popup.values.set_number("damage", std::max(hit.harm, 1.0f));
    popup.values.set_number("strength", std::clamp(hit.amount / std::max(reference, 0.001f), 0.0f, 1.0f));
    popup.values.set_number("killed", hit.killed ? 1.0f : 0.0f);
    const float spread = static_cast<float>(hit.serial) * 0.618034f;
    // Serials 1, 2 and 3 give about 0.618, 0.236 and 0.854.
    popup.values.set_number("roll", spread - std::trunc(spread));
    popup.values.set_point("at", hit.point);
    return popup;
}

float PresentState::store(std::uint32_t key, float value) {
    // An existing entry is left untouched by try_emplace, so the old value can still be read below
    // before it is overwritten.
    const auto [it, inserted] = memory_.try_emplace(key, value);
    if (inserted) return value;
    const float before = it->second;
    it->second = value;
    return before;
}

namespace math {

Vec3 right_of_heading(float heading) {
    return Vec3(-std::cos(heading), 0.0f, std::sin(heading));
}

}  // namespace math
}  // namespace korvale
