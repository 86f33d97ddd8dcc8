// The Shooter's replicated state and compact bit, its kept part, its HUD values and texts, its
// sounds and effects, and the operations through which the actor step takes what it left.

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/saved_part.h"
#include "code/soft_lock_settings.h"
#include "code/values.h"
#include "content/Code/Modules/Shooter.h"
#include "grid/ground.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "protocol/server_message.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>

namespace korvale::content {
namespace {

constexpr float mag_in_share = 0.35f;  // the fresh magazine goes in with this share of the reload left

// The reads of one state in turn: each stores its value, or the first error and then reads nothing.
class Reading {
public:
    explicit Reading(net_state::NetReader& reader) : r_(reader) {}

    // Stores the result of a read already made. A failure keeps the error and leaves out as it
    // was. Callers must stop at the first false, by a chain of || or an early return: take doesn't
    // look at an earlier error, and a later one would replace it.
    template <class T>
    bool take(Result<T> got, T& out) {
        if (!got) {
            error_ = Error{got.error()};
            return false;
        }
        out = std::move(*got);
        return true;
    }
    bool f32(float& out) { return take(r_.read_f32(), out); }
    bool u32(std::uint32_t& out) { return take(r_.read_u32(), out); }
    bool flag(bool& out) { return take(r_.read_bool(), out); }
    bool vec3(Vec3& out) { return take(r_.read_vec3(), out); }
    bool vec2(Vec2& out) {
        std::array<float, 2> pair{};
        if (!take(r_.read_f32x2(), pair)) return false;
        out = Vec2(pair[0], pair[1]);
        return true;
    }
    bool text(std::string& out) { return take(r_.read_word_text(), out); }
    bool word(net_state::Word& out) { return take(r_.read_word(), out); }
    // Reads past n numbers that have no field here. They must still be consumed, or everything
    // after them would shift.
    bool skip_f32s(int n) {
        float ignored = 0.0f;
        for (int i = 0; i < n; ++i)
            if (!f32(ignored)) return false;
        return true;
    }
    // A presence flag, then the value if the flag is set. Absence resets out, while a failed read
    // leaves it alone, because read fills a local value that is moved out last.
    template <class T, class Read>
    bool optional(std::optional<T>& out, Read read) {
        bool present = false;
        if (!flag(present)) return false;
        if (!present) {
            out.reset();
            return true;
        }
        T value{};
        if (!read(value)) return false;
        out = std::move(value);
        return true;
    }

    net_state::NetReader& reader() { return r_; }
    Status status() const { return error_ ? Status(*error_) : Status{}; }

private:
    net_state::NetReader& r_;
    std::optional<Error> error_ = {};
};

// Nothing in the bytes names a field, so read_gun must take the same fields in the same order; a
// change here needs its twin there.
void write_gun(net_state::NetWriter& w, const GunSpec& g) {
    w.write_str(g.class_name);
    w.write_str(g.description);
    w.write_word(g.ammo);
    w.write_u32(g.magazine);
    // The zeros hold places: 17 numbers, 3 zeros, 11 lock numbers, 4 zeros, then reload_time.
    // read_gun skips 3 and 4 at the same spots.
    for (const float v : {g.fire_rate, g.damage, g.falloff_start, g.falloff_end, g.falloff_min, g.range, g.first_shot,
                          g.spread, g.moving_spread, g.bloom, g.max_bloom, g.bloom_recover, g.lock_spread,
                          g.crouch_spread, g.recoil_up, g.recoil_right, g.recoil_jitter, 0.0f, 0.0f, 0.0f,
                          g.lock_range, g.lock_cone, g.lock_turn, g.lock_stiffness, g.lock_drift, g.lock_recoil_back,
                          g.lock_stray, g.lock_switch, g.lock_switch_ratio, g.lock_switch_time, g.lock_sight_grace,
                          0.0f, 0.0f, 0.0f, 0.0f, g.reload_time})
        w.write_f32(v);
    w.write_vec3(g.muzzle);
    w.write_vec3(g.eject);
}

bool read_gun(Reading& in, GunSpec& g) {
    if (!in.text(g.class_name) || !in.text(g.description) || !in.word(g.ammo) || !in.u32(g.magazine)) return false;
    for (float* v : {&g.fire_rate, &g.damage, &g.falloff_start, &g.falloff_end, &g.falloff_min, &g.range,
                     &g.first_shot, &g.spread, &g.moving_spread, &g.bloom, &g.max_bloom, &g.bloom_recover,
                     &g.lock_spread, &g.crouch_spread, &g.recoil_up, &g.recoil_right, &g.recoil_jitter})
        if (!in.f32(*v)) return false;
    if (!in.skip_f32s(3)) return false;
    for (float* v : {&g.lock_range, &g.lock_cone, &g.lock_turn, &g.lock_stiffness, &g.lock_drift,
                     &g.lock_recoil_back, &g.lock_stray, &g.lock_switch, &g.lock_switch_ratio, &g.lock_switch_time,
                     &g.lock_sight_grace})
        if (!in.f32(*v)) return false;
    if (!in.skip_f32s(4) || !in.f32(g.reload_time)) return false;
    return in.vec3(g.muzzle) && in.vec3(g.eject);
}

// The loaded list: its count through read_list_len, so that no count the bytes left can't hold
// reserves anything (an entry takes at least 8 bytes).
bool read_loaded(Reading& in, std::vector<LoadedGun>& out) {
    std::uint32_t count = 0;
    if (!in.take(in.reader().read_list_len(), count)) return false;
    // Built apart from out, so a list that breaks off halfway leaves the caller's list alone.
    std::vector<LoadedGun> loaded;
    // A count of 1000 with 80 bytes left reserves 10 entries; the loop then fails at the first
    // entry the bytes don't hold.
    loaded.reserve(std::min<std::size_t>(count, in.reader().remaining() / 8));
    for (std::uint32_t i = 0; i < count; ++i) {
        net_state::Word gun;
        LoadedGun entry;
        if (!in.word(gun) || !in.u32(entry.rounds)) return false;
        entry.gun = std::string(gun.text());
        loaded.push_back(std::move(entry));
    }
    out = std::move(loaded);
    return true;
}

}  // namespace

// The full state as a bare sequence that read_state takes in the same order. Optional parts put a
// flag first, which tells the reader whether their bytes follow.
void Shooter::write_state(net_state::NetWriter& w) const {
    w.write_bool(d_.gun.has_value());  // 1
    if (d_.gun) write_gun(w, *d_.gun);  // 2 to 21
    w.write_u32(static_cast<std::uint32_t>(d_.loaded.size()));  // 22
    for (const LoadedGun& l : d_.loaded) {
        w.write_str(l.gun);
        w.write_u32(l.rounds);
    }
    w.write_u32(d_.carried);  // 23
    w.write_bool(d_.aiming);
    for (const float v : {d_.stance_drop, d_.crouch, d_.raise, d_.cooldown}) w.write_f32(v);  // 25
    // Flag and time together have the shape of an optional number, and read_state reads them as
    // one.
    w.write_bool(d_.reloading);
    if (d_.reloading) w.write_f32(d_.reload_left);
    w.write_f32(d_.bloom_now);
    w.write_u32(d_.burst);
    w.write_f32(d_.since_shot);
    w.write_option_mat4(d_.gun_transform);  // 30
    w.write_option_vec3(d_.muzzle_point);
    w.write_f32x2({d_.recoil_pending.x, d_.recoil_pending.y});
    w.write_f32x2({d_.recoil_applied.x, d_.recoil_applied.y});
    w.write_option_vec3_pair(d_.spray);
    w.write_u32(d_.serial);  // 35
    w.write_u32(d_.seed);
    w.write_bool(d_.last_client_shot.has_value());
    if (d_.last_client_shot) {
        // The double's 64 bits go out as an integer, so the time comes back bit for bit.
        w.write_u64(std::bit_cast<std::uint64_t>(d_.last_client_shot->time));
        w.write_u32(d_.last_client_shot->serial);
    }
    w.write_f32(d_.since_hit);
    w.write_option_vec3(d_.origin_override);
    w.write_f32(d_.pull_in);  // 40
}

// Returns at the first failure. The fields go into d_ as they arrive, so after an error those
// before it are already the new ones.
Status Shooter::read_state(net_state::NetReader& reader) {
    Reading in(reader);
    std::optional<GunSpec> gun;
    if (!in.optional(gun, [&](GunSpec& g) { return read_gun(in, g); })) return in.status();
    // A peer's numbers get the limits a built GunSpec keeps: no rate or falloff to divide by zero.
    if (gun) gun->clamp();
    d_.gun = std::move(gun);
    if (!read_loaded(in, d_.loaded) || !in.u32(d_.carried) || !in.flag(d_.aiming)) return in.status();
    for (float* v : {&d_.stance_drop, &d_.crouch, &d_.raise, &d_.cooldown})
        if (!in.f32(*v)) return in.status();
    // A present time means a reload is running; an absent one stores false and 0, so flag and time
    // agree.
    std::optional<float> reload_left;
    if (!in.optional(reload_left, [&](float& v) { return in.f32(v); })) return in.status();
    d_.reloading = reload_left.has_value();
    d_.reload_left = reload_left.value_or(0.0f);
    if (!in.f32(d_.bloom_now) || !in.u32(d_.burst) || !in.f32(d_.since_shot) ||
        !in.take(reader.read_option_mat4(), d_.gun_transform) || !in.take(reader.read_option_vec3(), d_.muzzle_point) ||
        !in.vec2(d_.recoil_pending) || !in.vec2(d_.recoil_applied) ||
        !in.take(reader.read_option_vec3_pair(), d_.spray) || !in.u32(d_.serial) || !in.u32(d_.seed))
        return in.status();
    std::optional<AcceptedShot> last_shot;
    const bool shot_read = in.optional(last_shot, [&](AcceptedShot& shot) {
        std::uint64_t bits = 0;
        if (!in.take(reader.read_u64(), bits)) return false;
        shot.time = std::bit_cast<double>(bits);
        return in.u32(shot.serial);
    });
    if (!shot_read) return in.status();
    d_.last_client_shot = last_shot;
    if (!in.f32(d_.since_hit) || !in.take(reader.read_option_vec3(), d_.origin_override) || !in.f32(d_.pull_in))
        return in.status();
    return {};
}

bool Shooter::write_bits(bits::BitWriter& writer) const {
    writer.write_flag(d_.reloading);
    return true;
}

// Acts on changes of the bit. With a gun in hand, the bits 0, 1, 1, 0 start a reload at the
// second, leave its clock alone at the third and end it at the fourth with a full magazine.
Status Shooter::read_bits(bits::BitReader& reader) {
    // A copy that reads compact bits never takes rounds from an inventory: the host does.
    tuning_.endless_ammo = true;
    const Result<bool> reloading = reader.read_flag();
    if (!reloading) return Error{reloading.error()};
    if (*reloading && !d_.reloading) {
        // Without a gun there is no reload time to count down, so the reload doesn't start.
        d_.reloading = d_.gun.has_value();
        d_.reload_left = d_.gun ? d_.gun->reload_time : 0.0f;
    } else if (!*reloading && d_.reloading) {
        d_.reloading = false;
        if (d_.gun) d_.set_rounds(d_.gun->class_name, d_.gun->magazine);
    }
    return {};
}

// Ends what was under way; the gun and its loaded rounds stay. reload_left needs no reset, since
// the functions here use it only while reloading is set.
void Shooter::respawn_reset() {
    d_.reloading = false;
    d_.line_blocked = false;
    d_.recoil_pending = d_.recoil_applied = Vec2(0.0f);
    d_.raise = d_.pull_in = d_.cooldown = d_.bloom_now = 0.0f;
    d_.burst = 0;
}

// Keeps the loaded rounds by gun name and nothing else. emplace ignores a name it already has, so
// of two entries for one gun the first counts: 5, then 9, saves 5.
std::optional<SavedPart> Shooter::save() const {
    std::map<std::string, std::uint32_t> by_name;
    for (const LoadedGun& l : d_.loaded) by_name.emplace(l.gun, l.rounds);
    nlohmann::json loaded = nlohmann::json::object();
    for (const auto& [name, rounds] : by_name) loaded[name] = rounds;
    return SavedPart{.value = nlohmann::json{{"loaded", std::move(loaded)}}, .version = 1};
}

// Takes the object that save writes, or an array whose one element is the map itself. Everything
// is checked into by_name before d_.loaded is touched, so an error leaves the loaded rounds as
// they were.
Status Shooter::load(const nlohmann::json& part) {
    const nlohmann::json* map = nullptr;
    if (part.is_object()) {
        const auto it = part.find("loaded");
        if (it == part.end()) return Error{"no \"loaded\" in the kept shooter"};
        map = &*it;
    } else if (part.is_array() && part.size() == 1) {
        map = &part[0];
    } else {
        return Error{"the kept shooter is neither {\"loaded\": {...}} nor [{...}]"};
    }
    if (!map->is_object()) return Error{"the kept shooter's \"loaded\" isn't a map"};
    std::map<std::string, std::uint32_t> by_name;
    for (const auto& [name, rounds] : map->items()) {
        // Read as 64 bits, so that the limit is tested before the value is narrowed: 30 passes,
        // while -1, 2.5 and 4294967296 are refused.
        if (!rounds.is_number_unsigned() || rounds.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return Error{"the kept shooter's rounds of '" + name + "' aren't a count"};
        by_name.emplace(name, rounds.get<std::uint32_t>());
    }
    d_.loaded.clear();
    for (const auto& [name, rounds] : by_name) d_.loaded.push_back(LoadedGun{.gun = name, .rounds = rounds});
    return {};
}

// Appends to what the caller already has and empties its own list, so a hit is handed out once.
// Events, shots and refusals are taken the same way.
void Shooter::take_hits(std::vector<ModuleHit>& hits) {
    hits.insert(hits.end(), hits_.begin(), hits_.end());
    hits_.clear();
}

void Shooter::take_events(std::vector<TickEvent>& events) {
    events.insert(events.end(), events_.begin(), events_.end());
    events_.clear();
}

// Entries with a count of 0 are dropped, not reported. The others are moved from, and the clear
// then removes what is left of them.
void Shooter::take_consumed(std::vector<ItemCount>& consumed) {
    for (ItemCount& take : ammo_takes_)
        if (take.count > 0) consumed.push_back(std::move(take));
    ammo_takes_.clear();
}

void Shooter::take_shots(std::vector<ShotRecord>& shots) {
    shots.insert(shots.end(), shots_fired_.begin(), shots_fired_.end());
    shots_fired_.clear();
}

void Shooter::take_refusals(std::vector<net_state::Word>& refusals) {
    refusals.insert(refusals.end(), refusals_.begin(), refusals_.end());
    refusals_.clear();
}

// A one-time request: the flag falls as the action is returned, so later calls give nothing until
// it is raised again.
std::optional<std::string> Shooter::take_action() {
    if (!d_.auto_reload) return std::nullopt;
    d_.auto_reload = false;
    return std::string("reload");
}

// Reads and zeroes in one step, so recoil that has been taken isn't taken again on the next call.
Vec2 Shooter::take_recoil() {
    return std::exchange(d_.recoil_applied, Vec2(0.0f));
}

// raise counts on its own: after aiming ends the shooter stays busy until raise is back at 0.
Busy Shooter::busy() const {
    const bool busy = d_.raise > 0.0f || d_.aiming || d_.reloading || d_.cooldown > 0.0f;
    return busy ? Busy::busy : Busy::idle;
}

// The stance lowers the height: a camera_up of 1.6 with a stance_drop of 0.4 gives 1.2.
// aim_camera_pivot takes its height the same way, so the two points stay level; change both
// together.
std::optional<Vec3> Shooter::aim_camera_point() const {
    if (!d_.aiming) return std::nullopt;
    return Vec3(tuning_.camera_right, tuning_.camera_up - d_.stance_drop, tuning_.camera_back);
}

std::optional<Vec3> Shooter::aim_camera_pivot() const {
    if (!d_.aiming) return std::nullopt;
    return Vec3(tuning_.close_right, tuning_.camera_up - d_.stance_drop, tuning_.close_back);
}

// Returns false and leaves settings untouched unless there is a gun, a point to aim from and a
// lock range above 0. The negated test of the range refuses NaN too.
bool Shooter::aim_settings(SoftLockSettings& settings) const {
    if (!d_.gun || !(d_.origin_override || d_.muzzle_point) || !(d_.gun->lock_range > 0.0f)) return false;
    const GunSpec& g = *d_.gun;
    settings = SoftLockSettings{.cone = g.lock_cone,
                                .range = g.lock_range,
                                .turn = g.lock_turn,
                                .stiffness = g.lock_stiffness,
                                .drift = g.lock_drift,
                                .recoil_back = g.lock_recoil_back,
                                .sight_grace = g.lock_sight_grace,
                                .stray = g.lock_stray,
                                .switch_angle = g.lock_switch,
                                .switch_ratio = g.lock_switch_ratio,
                                .switch_time = g.lock_switch_time,
                                .sway_still = tuning_.sway_still,
                                .sway_walk = tuning_.sway_walk,
                                .sway_run = tuning_.sway_run,
                                .sway_rate = tuning_.sway_rate};
    return true;
}

void Shooter::on_happening(const Happening& happening, std::vector<ScreenPopup>& popups) {
    const auto* hit = std::get_if<Happening::Hit>(&happening.body);
    if (tuning_.damage_screen.empty() || hit == nullptr) return;
    const ReceivedHit received{
        .amount = hit->amount, .point = hit->point, .harm = hit->taken, .serial = hit->serial, .killed = hit->downed};
    // The last argument is the gun's own damage; with no gun in hand the hit's amount takes its
    // place.
    popups.push_back(
        ScreenPopup::damage_number(tuning_.damage_screen.text(), received, d_.gun ? d_.gun->damage : hit->amount));
}

// Sets its whole list of names on each call, with 0 where there is no gun, spray or blocked line,
// so no number from an earlier state stays behind. Note that aiming is raise, not the flag
// d_.aiming.
void Shooter::values(NamedValues& v) const {
    const GunSpec* gun = d_.gun ? &*d_.gun : nullptr;
    v.set("armed", gun ? 1.0f : 0.0f);
    v.set("aiming", d_.raise);
    v.set("ammo", gun ? static_cast<float>(d_.rounds_of(gun->class_name)) : 0.0f);
    v.set("magazine", gun ? static_cast<float>(gun->magazine) : 0.0f);
    v.set("ammo_carried", static_cast<float>(d_.carried));
    // Progress, not time left: a 2 s reload with 0.5 s to go gives 1 - 0.5 / 2 = 0.75. The test of
    // reload_time keeps a zero out of the division.
    v.set("reloading",
          gun && d_.reloading && gun->reload_time > 0.0f ? 1.0f - d_.reload_left / gun->reload_time : 0.0f);
    v.set("spray", d_.spray ? 1.0f : 0.0f);
    v.set("hit_shown", std::min(d_.since_hit, 60.0f));
    v.set("blocked", d_.line_blocked ? 1.0f : 0.0f);
    const auto set_point = [&](std::string_view name, Vec3 p) {
        const std::string base(name);
        v.set(base + "_x", p.x);
        v.set(base + "_y", p.y);
        v.set(base + "_z", p.z);
    };
    set_point("blocked", d_.line_blocked ? d_.blocked_point : Vec3(0.0f));
    set_point("spray_aim", d_.spray ? d_.spray->first : Vec3(0.0f));
    set_point("spray_edge", d_.spray ? d_.spray->second : Vec3(0.0f));
}

void Shooter::texts(Values& values) const {
    values.set_text("gun", d_.gun ? d_.gun->description : std::string());
}

void Shooter::present(PresentContext& ctx) {
    if (ctx.outputs == nullptr) return;
    std::vector<ModuleOutput>& out = *ctx.outputs;
    // 1. the magazine's sounds, from where the reload stands against where it stood last time
    const float f =
        d_.reloading && d_.gun ? d_.reload_left / std::max(d_.gun->reload_time, 0.001f) : 0.0f;
    // Stored before the test for a transform, so the remembered share keeps up even while the gun
    // has no place for a sound. Without a state, before equals f and neither sound plays.
    const float before = ctx.state ? ctx.state->store(0, f) : f;
    if (d_.gun_transform) {
        const SoundCue cue{.placed = 1, .point = Vec3((*d_.gun_transform)[3]), .volume = 1.0f, .pitch = 1.0f, .range = 20.0f};
        // Each sound plays on a crossing, not for as long as a share lasts: 0 to 0.98 plays the
        // first, 0.40 to 0.33 the second. A long step past the mark counts too, as from 0.6 to
        // 0.2.
        if (f > 0.0f && before == 0.0f) {
            ModuleOutput::play_sound(out, "smg_mag_out", cue);
        } else if (f <= mag_in_share && mag_in_share < before) {
            ModuleOutput::play_sound(out, "smg_mag_in", cue);
        }
    }
    // 2. each round: its sound, the muzzle, the case, the tracer and where it landed
    NamedEvents shots = ctx.named("shot");
    // point is the muzzle; second_place holds where the round landed and the surface normal there.
    // Without it there is neither a landing sound nor a hit effect.
    while (const TickEvent* e = shots.next()) {
        ModuleOutput::play_sound(out, "smg_shot",
                                 SoundCue{.placed = 1, .point = e->point, .volume = 1.0f, .pitch = 1.0f, .range = 450.0f});
        if (e->second_place)
            ModuleOutput::play_sound(
                out, "hit_sand",
                SoundCue{.placed = 1, .point = e->second_place->first, .volume = 0.8f, .pitch = 1.0f, .range = 60.0f});
        EffectSpawn at_muzzle;
        at_muzzle.transform[3] = glm::vec4(e->point, 1.0f);
        if (tuning_.muzzle_effect) ModuleOutput::burst_effect(out, tuning_.muzzle_effect, at_muzzle.face(e->direction));
        // The case needs the gun's transform as well as its spec, since eject is a point in the
        // gun's own frame.
        if (tuning_.shell_effect && d_.gun && d_.gun_transform) {
            const Mat4& g = *d_.gun_transform;
            EffectSpawn port;
            port.transform[3] = g * glm::vec4(d_.gun->eject, 1.0f);
            // Out along the gun's negative X axis and 0.6 as much along its Y, so from an upright
            // gun the case leaves sideways and somewhat up.
            ModuleOutput::burst_effect(out, tuning_.shell_effect, port.face(0.6f * Vec3(g[1]) - Vec3(g[0])));
        }
        if (tuning_.tracer_effect && e->amount > 0.0f)
            ModuleOutput::burst_effect(out, tuning_.tracer_effect, at_muzzle.face(e->direction));
        if (tuning_.hit_effect && e->second_place) {
            const auto& [point, normal] = *e->second_place;
            EffectSpawn hit;
            hit.transform[3] = glm::vec4(point, 1.0f);
            if (ctx.ground != nullptr) {
                const std::optional<grid::SurfaceSample> surface = ctx.ground->surface_at(point.x, point.z);
                // Near the ground the burst takes the ground's colour: over ground at 10.0 a hit
                // at 10.3 is tinted, while one at 11.5, on a wall for instance, keeps the default
                // tint.
                if (surface && point.y - world::ground_height(*ctx.ground, point.x, point.z) < 0.4f)
                    hit.tint = surface->colour;
            }
            ModuleOutput::burst_effect(out, tuning_.hit_effect, hit.face(normal));
        }
    }
}

}  // namespace korvale::content
