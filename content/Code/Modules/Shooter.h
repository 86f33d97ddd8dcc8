#pragma once
// Firearm and Shooter: guns and the characters that use them.
//
// `Firearm` goes on an item class beside the built-in Item module. It never runs: its fields are the
// gun's numbers, which the wielder's Shooter reads from the wielded item's `ItemClass` into a
// `GunSpec`, rebuilt only when the wielded class changes.
//
// `Shooter` goes on a character beside a CharacterMovement (which holds the gun and reports where
// the character stands) and a Health (whose death disarms it). Each step it raises the gun while its
// controller aims, fires while it fires, counts rounds per gun class and takes new ones from the
// inventory as it reloads, and casts each round as a ray, leaving a "bullet" hit per actor hit for
// the actor step to deal. On the host, a remote player's shots come in the tick context and are
// judged before they are fired; each refused one leaves its reason.
//
// Agreement: a round's stray and its recoil jitter come from `math::hash2` of the per-class seed
// (FNV-1a of the object's class name) and the round's serial, so the host and every client that run
// the same character fire the same rounds. A judged client shot sets the serial to its own; the host
// adds no stray of its own.
//
// Units: metres, seconds; angles in the GunSpec and the state are radians (the class fields are
// degrees). Recoil is (yaw, pitch) in radians: side kick, then up kick.
//
// Its sources: construction.cpp (the fields, the GunSpec, the factory, registration), firing.cpp
// (the tick, judging client shots, the round, spread, the barrel test), state.cpp (the replicated
// state, the compact bit, the kept part, values, sounds and the hand-over operations).
//
// Wire forms (binding for peers): the full state (`write_state` = `write_mover_state`) in the field
// order of `write_state` in state.cpp, 40 rows; one compact bit, reloading. Read errors are the
// codec's: "it ends too soon", "{} isn't true or false", "a word that isn't UTF-8", "a word it can't
// take: {}", "a list of {} can't fit in {} bytes". A read GunSpec is clamped as a built one is.

#include "code/module_runtime.h"
#include "code/outputs.h"
#include "code/params.h"
#include "code/tick_context.h"
#include "content/Code/Modules/CharacterMovement.h"
#include "math/vec.h"
#include "net_state/word.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvale {
class ClassFields;
class CodeRegistry;
struct ParticleEffect;
namespace grid {
class SolidSet;
struct ActorSolids;
}  // namespace grid
}  // namespace korvale

namespace korvale::content {

// The gun's numbers on an item class; it has no state and does nothing.
class Firearm final : public ModuleRuntime {
public:
    static constexpr TypeId id{0x4669726561726d01ull, 0x6e3b2a91c4d75f08ull};
    TypeId type_id() const override { return id; }
};

// The Shooter's copy of the gun it wields. Angles are radians.
struct GunSpec {
    std::string class_name = {};   // the wielded item's class: what tells guns apart
    std::string description = {};  // the item's description, shown as the HUD text "gun"
    net_state::Word ammo = {};     // the item class of its rounds
    float lock_cone = 0.0f, lock_turn = 0.0f, lock_stray = 0.0f, lock_switch = 0.0f;  // radians
    float lock_range = 0.0f, lock_drift = 0.0f, lock_recoil_back = 0.0f, lock_sight_grace = 0.0f;
    float lock_switch_time = 0.0f;
    float lock_stiffness = 0.1f;    // at least 0.1
    float lock_switch_ratio = 1.0f;  // at least 1
    std::uint32_t magazine = 1;     // at least 1
    float fire_rate = 0.1f;         // rounds a second, at least 0.1
    float damage = 0.0f;
    float falloff_start = 0.0f;
    float falloff_end = 0.01f;  // at least falloff_start + 0.01
    float falloff_min = 0.0f;   // 0..1
    float range = 1.0f;         // metres, at least 1
    float first_shot = 0.0f, spread = 0.0f, moving_spread = 0.0f, bloom = 0.0f, max_bloom = 0.0f;
    float bloom_recover = 0.0f;  // radians a second
    float lock_spread = 1.0f;    // at least 1
    float crouch_spread = 0.0f;  // 0..1
    float recoil_up = 0.0f, recoil_right = 0.0f;  // radians, not clamped
    float recoil_jitter = 0.0f;
    float reload_time = 0.0f;
    Vec3 muzzle{0.0f};  // on the held mesh: left, up, ahead of the grip
    Vec3 eject{0.0f};

    // From a Firearm's fields (each number clamped to its registered range, a NaN taking the
    // default), then `clamp`ed and converted.
    static GunSpec from_fields(std::string class_name, std::string description, const ClassFields& fields);
    // The limits every GunSpec keeps (a replicated one is brought within them); values inside stay.
    void clamp();

    bool operator==(const GunSpec&) const = default;
};

// The Shooter's class fields, read by the factory and again by reload_fields.
struct ShooterTuning {
    float raise_time = 0.2f;
    float camera_right = 0.9f, camera_up = 1.6f, camera_back = 1.5f;
    float close_right = 0.35f, close_back = 0.5f;
    bool pulls_in = false;
    float sway_still = 0.0f, sway_walk = 0.0f, sway_run = 0.0f;  // radians
    float sway_rate = 0.7f;
    bool endless_ammo = false;
    std::uint32_t tracer_every = 3;
    std::shared_ptr<const ParticleEffect> muzzle_effect = {}, tracer_effect = {}, hit_effect = {}, shell_effect = {};
    net_state::Word damage_screen = {};
};

// Rounds in the magazine of one gun class.
struct LoadedGun {
    std::string gun = {};
    std::uint32_t rounds = 0;

    bool operator==(const LoadedGun&) const = default;
};

// A client shot the host accepted last: its clock time and serial.
struct AcceptedShot {
    double time = 0.0;
    std::uint32_t serial = 0;

    bool operator==(const AcceptedShot&) const = default;
};

// Everything a Shooter holds, in the order of its replicated state, then what is not replicated.
struct ShooterData {
    std::optional<GunSpec> gun = {};
    std::vector<LoadedGun> loaded = {};
    std::uint32_t carried = 0;  // rounds of the gun's ammo a reload may still take
    bool aiming = false;        // the controller aims and the gun transform is known
    float stance_drop = 0.0f;   // metres the shoulder is lower by stance
    float crouch = 0.0f;        // 0..1
    float raise = 0.0f;         // 0..1
    float cooldown = 0.0f;      // seconds before the next round may leave
    bool reloading = false;
    float reload_left = 0.0f;
    float bloom_now = 0.0f;  // radians
    std::uint32_t burst = 0;
    float since_shot = 0.3f;
    std::optional<Mat4> gun_transform = {};  // Z: the barrel's axis; W: the grip
    std::optional<Vec3> muzzle_point = {};
    Vec2 recoil_pending{0.0f};  // (yaw, pitch) still to come
    Vec2 recoil_applied{0.0f};  // moved this step, until taken
    std::optional<std::pair<Vec3, Vec3>> spray = {};  // aim point, edge point
    std::uint32_t serial = 0;                         // the next round's number
    std::uint32_t seed = 0;
    std::optional<AcceptedShot> last_client_shot = {};
    float since_hit = FLT_MAX;  // seconds, capped at 60 by the tick
    std::optional<Vec3> origin_override = {};
    float pull_in = 0.0f;  // 0..1

    // Not replicated.
    bool line_blocked = false;
    Vec3 blocked_point{0.0f};
    bool auto_reload = false;
    double next_shot_time = 0.0;
    std::optional<SeatArc> seat_arc = {};

    // The wielded gun's rounds (0 without an entry), and setting them (adding an entry).
    std::uint32_t rounds_of(std::string_view gun_class) const;
    void set_rounds(std::string_view gun_class, std::uint32_t rounds);
};

class Shooter final : public ModuleRuntime, public GunHands {
public:
    static constexpr TypeId id = shooter_type_id;

    explicit Shooter(const FactoryContext& ctx);

    TypeId type_id() const override { return id; }
    void tick(TickContext& ctx) override;
    void respawn_reset() override;
    std::optional<SavedPart> save() const override;
    Status load(const nlohmann::json& part) override;
    void take_hits(std::vector<ModuleHit>& hits) override;
    void take_events(std::vector<TickEvent>& events) override;
    void on_happening(const Happening& happening, std::vector<ScreenPopup>& popups) override;
    void take_consumed(std::vector<ItemCount>& consumed) override;
    std::optional<Vec3> aim_camera_point() const override;
    std::optional<Vec3> aim_camera_pivot() const override;
    bool aim_settings(SoftLockSettings& settings) const override;
    Vec2 take_recoil() override;
    void values(NamedValues& values) const override;
    void texts(Values& values) const override;
    void present(PresentContext& ctx) override;
    void reload_fields(const FactoryContext& ctx) override;
    void write_state(net_state::NetWriter& writer) const override;
    Status read_state(net_state::NetReader& reader) override;
    void write_mover_state(net_state::NetWriter& writer) const override { write_state(writer); }
    Status read_mover_state(net_state::NetReader& reader) override { return read_state(reader); }
    bool write_bits(bits::BitWriter& writer) const override;
    Status read_bits(bits::BitReader& reader) override;
    bool plays_locally(std::string_view word) const override { return word == "shot"; }
    Busy busy() const override;
    void take_shots(std::vector<ShotRecord>& shots) override;
    std::optional<std::string> take_action() override;
    void take_refusals(std::vector<net_state::Word>& refusals) override;

    // What the character reads.
    bool wields_gun() const override { return d_.gun.has_value(); }
    float raise() const override { return d_.raise; }
    float pull_in() const override { return d_.pull_in; }

    // The gun's world transform at a fraction: the character's wield, none without a character.
    static std::optional<Mat4> gun_transform(const CharacterMovement* character, float alpha);
    // The stray of the next round, radians; 0 without a gun.
    float current_spread(const TickContext& ctx) const;

    const ShooterData& data() const { return d_; }
    ShooterData& data() { return d_; }
    const ShooterTuning& tuning() const { return tuning_; }

private:
    // firing.cpp
    struct Step;
    void disarm(const TickContext& ctx, bool dead);
    void take_gun(const TickContext& ctx, const ItemClass& item_class, const FieldValues& firearm);
    void place_line_of_fire(const Step& s);
    void start_reload(std::uint64_t pressed);
    void count_down_reload(const TickContext& ctx);
    void judge_client_shots(const Step& s);
    void fire_locally(const Step& s);
    void fire_round(const Step& s, Vec3 origin, Vec3 direction, const grid::ActorSolids* actors,
                    std::span<const std::uint64_t> marked, std::span<const std::uint64_t> ignored);
    void refuse(std::string_view reason);

    ShooterTuning tuning_ = {};
    ShooterData d_ = {};
    std::vector<TickEvent> events_ = {};  // "shot" of this step
    std::vector<ModuleHit> hits_ = {};
    std::vector<ItemCount> ammo_takes_ = {};
    std::vector<ShotRecord> shots_fired_ = {};
    std::vector<net_state::Word> refusals_ = {};
};

// The Shooter's class fields, in registration order.
std::span<const ParamSpec> shooter_params();
// The Firearm's class fields, in registration order.
std::span<const ParamSpec> firearm_params();

// Registers "Firearm", then "Shooter".
void register_modules_shooter(CodeRegistry& registry);

}  // namespace korvale::content
