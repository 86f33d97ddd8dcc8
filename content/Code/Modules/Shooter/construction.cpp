// The Firearm's and the Shooter's fields, the GunSpec, the factory and the registration.

#include "anim_graph/anim_graph.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "content/Code/Modules/Shooter.h"
#include "content/Code/Modules/registered_number.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::content {
namespace {

// Multiplying degrees by this (pi / 180) gives radians. Class fields hold angles in degrees, while
// GunSpec and the sway numbers hold radians, so the conversion happens once, as a field is read.
// The default spread of 0.9 degrees becomes about 0.0157 radians.
constexpr float degrees = 0.017453292f;

constexpr std::string_view firearm_description =
    "Put on an item class (with the Item module): makes it a gun. Its fields are what the wielder's Shooter "
    "reads; on an item they don't run. Rounds are the `ammo` item, taken from the wielder's inventory as it "
    "reloads.";

constexpr std::string_view shooter_description =
    "Uses the gun its object wields (an item with a Firearm in its Inventory's main hand): aims while its "
    "controller aims (the player's right mouse: the camera goes over its shoulder, and the engine soft-locks a "
    "target near the crosshair) and fires while it fires (left mouse), rounds from its inventory, reloading by "
    "itself; each round kicks the player's look along the gun's recoil path. Its object's CharacterMovement "
    "holds the gun and turns to aim. HUD values: armed, aiming, ammo, magazine, ammo_carried, reloading, gun, "
    "and while aimed spray (1) with spray_aim_x/y/z (what it aims at) and spray_edge_x/y/z (the edge of where "
    "its next round may stray there, for the crosshair to spread to).";

// Builds the Firearm's field table. Each row's default and range also govern how from_fields reads
// the number, since it looks the name up here, so a changed default or range alters the built guns
// as well as the field's registration. Names must match those from_fields asks for.
std::vector<ParamSpec> make_firearm_params() {
    // Argument order is default, lowest, highest. All three are plain floats, so swapping them
    // still compiles.
    auto n = [](std::string_view name, float d, float lo, float hi, std::string_view help) {
        return ParamSpec::number(name, d, lo, hi, help).editor();
    };
    // The order is part of the result: firearm_params hands the rows out in registration order,
    // and several help texts carry one sentence across neighbours (lock_range into lock_cone,
    // muzzle_x through muzzle_z), which reads wrongly if rows move apart. Angles stay in degrees
    // here.
    return {
        ParamSpec::text("ammo", "Ammo9mm",
                        "The item class of its rounds; a reload takes them out of the wielder's inventory.")
            .editor(),
        n("magazine", 32.0f, 1.0f, 500.0f, "Rounds a magazine holds."),
        n("fire_rate", 9.0f, 0.1f, 100.0f, "Rounds a second while the trigger is held."),
        n("damage", 7.0f, 0.0f, 1000.0f, "What each round takes off what it hits, up close."),
        n("falloff_start", 15.0f, 0.0f, 2000.0f, "Metres from which rounds do less damage."),
        n("falloff_end", 40.0f, 0.0f, 2000.0f, "Metres from which they do falloff_min of it."),
        n("falloff_min", 0.35f, 0.0f, 1.0f, "Share of the damage a round does from falloff_end on."),
        n("range", 160.0f, 1.0f, 2000.0f, "How far a round reaches, metres."),
        n("first_shot", 0.05f, 0.0f, 30.0f,
          "Stray of the first round of a burst, degrees, aimed and standing still."),
        n("spread", 0.9f, 0.0f, 30.0f, "Stray from the aim, degrees (aimed and standing still)."),
        n("moving_spread", 0.6f, 0.0f, 30.0f, "More stray while walking, degrees (twice that running)."),
        n("bloom", 0.3f, 0.0f, 10.0f, "Stray each round adds as a burst goes on, degrees."),
        n("max_bloom", 3.5f, 0.0f, 30.0f, "Most stray bloom adds, degrees."),
        n("bloom_recover", 7.0f, 0.0f, 100.0f, "Degrees a second bloom settles once firing stops."),
        n("lock_spread", 1.25f, 1.0f, 5.0f, "All stray times this while the soft lock holds the aim."),
        n("crouch_spread", 0.55f, 0.0f, 1.0f, "All stray times this while crouched."),
        n("recoil_up", 0.55f, 0.0f, 10.0f,
          "Degrees each round kicks the look up (easing off after the first few of a burst)."),
        n("recoil_right", 0.12f, -10.0f, 10.0f,
          "Degrees each round kicks the look right (wandering side to side later in a long burst)."),
        n("recoil_jitter", 0.04f, 0.0f, 1.0f, "Give or take this share of the kick."),
        n("lock_range", 35.0f, 0.0f, 500.0f, "The soft lock takes targets within this many metres (0: no lock)."),
        n("lock_cone", 10.0f, 0.0f, 45.0f, "...within this many degrees of the crosshair."),
        n("lock_turn", 60.0f, 1.0f, 1000.0f, "Fastest the lock turns the aim after its target, degrees a second."),
        n("lock_stiffness", 9.0f, 0.1f, 100.0f,
          "Spring rate (1/s) with which the lock closes on its target while the mouse rests."),
        n("lock_drift", 0.25f, 0.0f, 50.0f,
          "Rate (1/s) at which a mouse nudge on the target drifts back to centre mass."),
        n("lock_recoil_back", 2.5f, 0.0f, 50.0f,
          "Rate (1/s) at which a locked aim comes back down from where recoil climbed."),
        n("lock_stray", 13.0f, 0.0f, 90.0f,
          "Degrees the mouse may stray the aim from the target's centre mass before the lock lets go."),
        n("lock_switch", 8.0f, 0.0f, 90.0f,
          "With the aim more than this many degrees off the target, another target in the cone..."),
        n("lock_switch_ratio", 3.0f, 1.0f, 100.0f, "...this many times nearer the aim takes the lock."),
        n("lock_switch_time", 0.16f, 0.0f, 2.0f, "Seconds the aim takes to swing over to the new target."),
        n("lock_sight_grace", 0.3f, 0.0f, 5.0f,
          "Seconds the target's centre mass may stay out of sight before the lock lets go."),
        n("reload_time", 2.4f, 0.0f, 20.0f, "Seconds to put in a fresh magazine."),
        n("muzzle_x", 0.0f, -5.0f, 5.0f,
          "Where rounds leave, on the held mesh (origin on the grip): metres left (negative: right)..."),
        n("muzzle_y", 0.075f, -5.0f, 5.0f, "...up..."),
        n("muzzle_z", 0.45f, -5.0f, 5.0f, "...and ahead along the barrel."),
        n("eject_x", -0.03f, -5.0f, 5.0f,
          "Where spent cases fly out (the ejection port), on the held mesh: metres left (negative: right)..."),
        n("eject_y", 0.08f, -5.0f, 5.0f, "...up..."),
        n("eject_z", 0.0f, -5.0f, 5.0f, "...and ahead."),
    };
}

// Builds the Shooter's field table, which read_tuning then uses for the defaults and ranges of its
// numbers. These fields belong to the character's class, not to the gun, so they hold whichever
// gun is wielded.
std::vector<ParamSpec> make_shooter_params() {
    auto n = [](std::string_view name, float d, float lo, float hi, std::string_view help) {
        return ParamSpec::number(name, d, lo, hi, help).editor();
    };
    auto effect = [](std::string_view name, std::string_view help) {
        return ParamSpec::asset(name, FieldKindTag::EffectName, help).editor();
    };
    // As in the Firearm's table, neighbouring help texts share sentences (camera_right to
    // camera_back, sway_still to sway_run), so keep those rows together and in order.
    return {
        n("raise_time", 0.2f, 0.0f, 5.0f, "Seconds to raise the gun to aim (it fires only once it is up)."),
        n("camera_right", 0.9f, -5.0f, 5.0f, "Aiming, the camera goes over its shoulder: metres to its right..."),
        n("camera_up", 1.6f, 0.0f, 5.0f, "...above its feet (lower crouched)..."),
        n("camera_back", 1.5f, 0.0f, 20.0f, "...and behind it, along where it looks."),
        n("close_right", 0.35f, -5.0f, 5.0f,
          "While walls near in front fill that view, the camera comes in to this far to its right..."),
        n("close_back", 0.5f, 0.3f, 20.0f, "...and behind it."),
        ParamSpec::flag("pulls_in", false,
                        "Something near in the way of its line of fire makes it lower the gun and hold its fire.")
            .editor(),
        n("sway_still", 0.03f, 0.0f, 10.0f,
          "Sway its own movement puts on a soft-locked aim, degrees: standing still..."),
        n("sway_walk", 0.5f, 0.0f, 10.0f, "...walking..."),
        n("sway_run", 1.4f, 0.0f, 10.0f, "...and running."),
        n("sway_rate", 0.7f, 0.0f, 10.0f, "How fast the sway wanders, cycles a second (smooth: never a shake)."),
        ParamSpec::flag("endless_ammo", false,
                        "It never runs out of rounds: it reloads as ever, but nothing is taken from its "
                        "inventory (NPCs).")
            .editor(),
        n("tracer_every", 3.0f, 0.0f, 100.0f, "One round in this many shows a tracer (0: none)."),
        effect("muzzle_effect", "Set off at the muzzle each round, facing the way it flies."),
        effect("tracer_effect", "A tracer round's streak, from the muzzle the way it flies."),
        effect("hit_effect",
               "Where a round hits the ground or a solid, facing out of it, tinted the ground's colour on the "
               "ground."),
        effect("shell_effect", "A spent case flying out of the ejection port each round, to the gun's right."),
        ParamSpec::asset("damage_screen", FieldKindTag::ScreenName,
                         "The UI screen a hit that hurts someone opens for the player, with its damage. Empty: "
                         "none.")
            .editor(),
    };
}

// Turns a float field into a count without an out-of-range cast, which is undefined behaviour in
// C++. The fraction is dropped: 32.9 gives 32 and 0.5 gives 0.
std::uint32_t saturating_u32(float v) {
    // The negated test is deliberate: a NaN fails every comparison, so it lands here with zero and
    // the negatives. Written as `v <= 0.0f`, it would let a NaN through to the cast.
    if (!(v > 0.0f)) return 0;
    // As a float this literal rounds up to 4294967296, one more than a uint32 holds, so equality
    // must saturate too. The next float below is 4294967040, which fits the cast.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Makes a complete ShooterTuning from the class fields. The constructor and reload_fields both go
// through it, so a field added here takes effect at creation and on a reload alike. Nothing from
// an earlier tuning is carried over.
ShooterTuning read_tuning(const FactoryContext& ctx) {
    const std::span<const ParamSpec> specs = shooter_params();
    // Ties a field name to this class's values and to the registered row, so the reads below need
    // no defaults or limits of their own.
    auto number = [&](std::string_view name) { return registered_number(ctx.fields, specs, name); };
    ShooterTuning t;
    t.raise_time = number("raise_time");
    t.camera_right = number("camera_right");
    t.camera_up = number("camera_up");
    t.camera_back = number("camera_back");
    t.close_right = number("close_right");
    t.close_back = number("close_back");
    t.pulls_in = ctx.fields.flag("pulls_in");
    // The sway fields are floored at zero and then turned into radians; sway_rate further down is
    // in cycles a second and gets the floor alone. The default run sway of 1.4 degrees becomes
    // about 0.0244 radians.
    t.sway_still = std::max(number("sway_still"), 0.0f) * degrees;
    t.sway_walk = std::max(number("sway_walk"), 0.0f) * degrees;
    t.sway_run = std::max(number("sway_run"), 0.0f) * degrees;
    t.sway_rate = std::max(number("sway_rate"), 0.0f);
    t.endless_ammo = ctx.fields.flag("endless_ammo");
    // The fraction is dropped, so 2.9 means one round in 2, and anything below 1 becomes 0, which
    // the field defines as no tracers.
    t.tracer_every = saturating_u32(number("tracer_every"));
    // Effects are looked up by name now and kept as shared pointers, so this tuning holds its
    // share of each effect until a reload replaces it.
    t.muzzle_effect = ctx.find_particle_effect(ctx.fields.text("muzzle_effect"));
    t.tracer_effect = ctx.find_particle_effect(ctx.fields.text("tracer_effect"));
    t.hit_effect = ctx.find_particle_effect(ctx.fields.text("hit_effect"));
    t.shell_effect = ctx.find_particle_effect(ctx.fields.text("shell_effect"));
    t.damage_screen = net_state::NameInterner::intern(ctx.fields.text("damage_screen"));
    return t;
}

// The context goes unused because a Firearm keeps no state: its numbers reach the wielder's
// Shooter through GunSpec::from_fields, not through this object.
std::unique_ptr<ModuleRuntime> make_firearm(const FactoryContext&) {
    return std::make_unique<Firearm>();
}

std::unique_ptr<ModuleRuntime> make_shooter(const FactoryContext& ctx) {
    return std::make_unique<Shooter>(ctx);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned span and
// references to its rows stay valid. Initialising a function-local static is thread-safe in C++.
std::span<const ParamSpec> firearm_params() {
    static const std::vector<ParamSpec> params = make_firearm_params();
    return params;
}

// Built once on first use and kept, like the Firearm's table; read_tuning can therefore ask for it
// on each call without rebuilding the rows.
std::span<const ParamSpec> shooter_params() {
    static const std::vector<ParamSpec> params = make_shooter_params();
    return params;
}

// Builds a gun in three stages: each number is read within its registered range, angles are
// converted to radians, and clamp then settles what depends on two fields together. The name and
// description are taken by value and moved in, so a caller can give up its own strings without a
// copy.
GunSpec GunSpec::from_fields(std::string class_name, std::string description, const ClassFields& fields) {
    const std::span<const ParamSpec> specs = firearm_params();
    auto number = [&](std::string_view name) { return registered_number(fields, specs, name); };
    GunSpec g;
    g.class_name = std::move(class_name);
    g.description = std::move(description);
    // Looks the field up first to tell an absent one from one that is set: the default stands in
    // for an absent field alone, and a set field keeps its own text.
    const PropValue* ammo = fields.find("ammo");
    // This fallback repeats the default in the "ammo" row of make_firearm_params; change the two
    // together, or an unset field will load other rounds than the table shows.
    g.ammo = net_state::NameInterner::intern(ammo != nullptr ? fields.text("ammo") : std::string("Ammo9mm"));
    // Angles are converted here, and so are angular speeds: lock_turn goes from degrees to radians
    // a second. The fields after lock_switch are metres, seconds, rates or ratios and must stay
    // unscaled.
    g.lock_cone = number("lock_cone") * degrees;
    g.lock_turn = number("lock_turn") * degrees;
    g.lock_stray = number("lock_stray") * degrees;
    g.lock_switch = number("lock_switch") * degrees;
    g.lock_range = number("lock_range");
    g.lock_drift = number("lock_drift");
    g.lock_recoil_back = number("lock_recoil_back");
    g.lock_sight_grace = number("lock_sight_grace");
    g.lock_switch_time = number("lock_switch_time");
    g.lock_stiffness = number("lock_stiffness");
    g.lock_switch_ratio = number("lock_switch_ratio");
    // A fractional magazine is cut to whole rounds, so 32.7 holds 32.
    g.magazine = saturating_u32(number("magazine"));
    g.fire_rate = number("fire_rate");
    g.damage = number("damage");
    g.falloff_start = number("falloff_start");
    g.falloff_end = number("falloff_end");
    g.falloff_min = number("falloff_min");
    g.range = number("range");
    g.first_shot = number("first_shot") * degrees;
    g.spread = number("spread") * degrees;
    g.moving_spread = number("moving_spread") * degrees;
    g.bloom = number("bloom") * degrees;
    g.max_bloom = number("max_bloom") * degrees;
    // A speed, converted like the angles: the default 7 degrees a second is about 0.122 radians a
    // second, the unit of the bloom it settles.
    g.bloom_recover = number("bloom_recover") * degrees;
    g.lock_spread = number("lock_spread");
    g.crouch_spread = number("crouch_spread");
    g.recoil_up = number("recoil_up") * degrees;
    // Signed: a negative value kicks the look left. The sign survives, since clamp leaves both
    // recoil angles alone.
    g.recoil_right = number("recoil_right") * degrees;
    g.recoil_jitter = number("recoil_jitter");
    g.reload_time = number("reload_time");
    g.muzzle = Vec3(number("muzzle_x"), number("muzzle_y"), number("muzzle_z"));
    g.eject = Vec3(number("eject_x"), number("eject_y"), number("eject_z"));
    // Runs last because the ranges apply to one field at a time: a falloff_start of 40 and a
    // falloff_end of 15 are each in range, yet out of order until clamp raises the end to 40.01.
    g.clamp();
    return g;
}

// Brings any GunSpec, built or replicated, within its limits in place. It works on converted
// values, so angles here are radians. Running it again changes nothing, and a spec already within
// the limits comes out as it went in.
void GunSpec::clamp() {
    // max(x, lo) that also takes a NaN to the limit, so a replicated NaN can't divide by zero.
    auto at_least = [](float& v, float lo) { v = v >= lo ? v : lo; };
    // A NaN fails `v >= lo` and takes the lower limit, where std::clamp would hand it back
    // unchanged.
    auto within = [](float& v, float lo, float hi) { v = v >= lo ? std::min(v, hi) : lo; };
    // Pointers let one loop write to the members themselves. The recoil angles are left out
    // because they may be negative. For some of these the floor is looser than the registered
    // range: lock_turn starts at 1 degree a second as a field, but a replicated value may be as
    // low as 0.
    for (float* v : {&lock_cone, &lock_turn, &lock_stray, &lock_switch, &lock_range, &lock_drift,
                     &lock_recoil_back, &lock_sight_grace, &lock_switch_time, &damage, &first_shot,
                     &spread, &moving_spread, &bloom, &max_bloom, &bloom_recover, &recoil_jitter, &reload_time})
        at_least(*v, 0.0f);
    // Unlike the group above, these floors are above zero: a stiffness of 0 becomes 0.1, and a
    // ratio or spread factor under 1 becomes 1, so lock_spread can widen the stray but not narrow
    // it.
    at_least(lock_stiffness, 0.1f);
    at_least(lock_switch_ratio, 1.0f);
    at_least(lock_spread, 1.0f);
    at_least(range, 1.0f);
    within(falloff_min, 0.0f, 1.0f);
    within(crouch_spread, 0.0f, 1.0f);
    // Beyond the table's floors, the registered ceilings of the numbers that bound the work of a step
    // and the falloff's division: a built gun is within them already, a peer's may not be.
    within(fire_rate, 0.1f, 100.0f);
    // Must come before falloff_end, whose floor is worked out from it. The ceiling also keeps the
    // 0.01 gap real: near 1,000,000 neighbouring floats are 0.0625 apart, so adding 0.01 would
    // change nothing and both ends could be equal.
    within(falloff_start, 0.0f, 2000.0f);
    // Keeps the end beyond the start, so their difference is above zero. A start of 15 with an end
    // of 10 gives 15.01; with both at 2000 the end passes its registered ceiling slightly, to
    // about 2000.01.
    at_least(falloff_end, falloff_start + 0.01f);
    // An integer has no NaN, so std::clamp will do here. A magazine of 0 becomes 1.
    magazine = std::clamp(magazine, 1u, 500u);
}

// Searches the list in order and compares whole class names. A gun without an entry and one with
// an empty magazine both give 0, so the result can't tell them apart.
std::uint32_t ShooterData::rounds_of(std::string_view gun_class) const {
    for (const LoadedGun& l : loaded) {
        if (l.gun == gun_class) return l.rounds;
    }
    return 0;
}

// Overwrites the gun's entry or appends one, which keeps a single entry per class as long as
// entries are added through here. Setting 0 keeps the entry. The count is stored as given, without
// a check against the magazine size.
void ShooterData::set_rounds(std::string_view gun_class, std::uint32_t rounds) {
    for (LoadedGun& l : loaded) {
        if (l.gun == gun_class) {
            l.rounds = rounds;
            return;
        }
    }
    // Appending may move the vector's storage, so don't hold a reference to a LoadedGun across
    // this call.
    loaded.push_back(LoadedGun{.gun = std::string(gun_class), .rounds = rounds});
}

// The seed comes from the class name, so characters of one class start with the same seed on every
// machine, with no exchange needed. Renaming the class changes the stray and jitter of its rounds.
Shooter::Shooter(const FactoryContext& ctx) : tuning_(read_tuning(ctx)) {
    d_.seed = anim_graph::fnv1a_32(ctx.class_name);
}

// Replaces the tuning alone. The state in d_ stays, so loaded rounds, a reload in progress, the
// seed and the serial carry on, and the wielded GunSpec is not rebuilt, as it comes from the
// item's class.
void Shooter::reload_fields(const FactoryContext& ctx) {
    tuning_ = read_tuning(ctx);
}

// Adds both modules, each with its own copy of its field table and the function that makes it. The
// entry names are the words by which the modules are registered, so they are more than labels.
void register_modules_shooter(CodeRegistry& registry) {
    const std::span<const ParamSpec> firearm = firearm_params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(firearm.begin(), firearm.end()),
        .name = "Firearm",
        .description = firearm_description,
        .entry = &make_firearm,
    });
    const std::span<const ParamSpec> shooter = shooter_params();
    registry.add_module(ModuleEntry{
        .params = std::vector<ParamSpec>(shooter.begin(), shooter.end()),
        .name = "Shooter",
        .description = shooter_description,
        .entry = &make_shooter,
    });
}

}  // namespace korvale::content
