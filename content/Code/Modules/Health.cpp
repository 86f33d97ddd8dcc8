/*
 * Counts down an object's hit points and holds it dead until a respawn. One optional, dead_, is
 * both the dead flag and the clock: damage sets it to 0 when left_ runs out, tick advances it, and
 * clearing it means alive. Bullet hits are queued as "shot_hit" events, which take_events hands
 * over and present turns into sound and a puff. The state leaves in three forms: save keeps a
 * fraction, write_state the exact numbers, and write_bits a coarse fraction with a dead flag.
 */
#include "content/Code/Modules/Health.h"

#include "bits/bits.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/saved_part.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace korvale::content {
namespace {

constexpr std::string_view description =
    "How much harm its object takes before it dies: shots, blasts and being run over take it down. Dead, AI "
    "counts it out of the fight; after respawn_after seconds it is back at full health. The object's other "
    "modules act on it (a character lies down dead, then stands up again where it started). Its HUD values: "
    "health, health_max, health_left (0..1), dead (1 or 0).";

std::unique_ptr<ModuleRuntime> make_health(const FactoryContext& ctx) {
    return std::make_unique<Health>(ctx);
}

// The next piece of `text` split at white space, advancing `text` past it; empty at the end.
std::string_view next_piece(std::string_view& text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t start = 0;
    while (start < text.size() && space(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !space(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    // The piece stays a view into the same characters, so "heal 25" gives "heal" and leaves " 25"
    // for the next call.
    text.remove_prefix(end);
    return piece;
}

}  // namespace

Health::Health(const FactoryContext& ctx) {
    read_fields(ctx);
    left_ = health_max_;
}

// Leaves left_ alone, because the constructor fills it up afterwards while reload_fields scales it
// to the new maximum.
void Health::read_fields(const FactoryContext& ctx) {
    health_max_ = std::max(ctx.fields.number("health"), 0.0f);
    respawn_after_ = std::max(ctx.fields.number("respawn_after"), 0.0f);
    hit_effect_ = ctx.find_particle_effect(ctx.fields.text("hit_effect"));
}

float Health::left_fraction() const {
    // The test avoids dividing by zero; an object that can't be hurt therefore reads as full.
    return health_max_ > 0.0f ? left_ / health_max_ : 1.0f;
}

void Health::tick(TickContext& ctx) {
    if (!dead_) return;
    *dead_ += ctx.dt;
    // With respawn_after_ at 3 and ticks of 0.5 s, the sixth tick after death revives it. At 0 the
    // clock still runs but revives nothing.
    if (respawn_after_ > 0.0f && *dead_ >= respawn_after_) {
        dead_.reset();
        left_ = health_max_;
    }
}

// Revives at once, whatever the clock says, so it also brings back an object whose respawn_after_
// is 0.
void Health::respawn_reset() {
    left_ = health_max_;
    dead_.reset();
}

std::optional<SavedPart> Health::save() const {
    // A fraction rather than points, so a kept object fits whatever health_max_ it is loaded with.
    const float fraction = dead_ ? 1.0f : left_fraction();
    return SavedPart{.value = nlohmann::json{{"left", fraction}}, .version = 1};
}

Status Health::load(const nlohmann::json& part) {
    const nlohmann::json* left = nullptr;
    if (part.is_object()) {
        const auto it = part.find("left");
        if (it == part.end()) return Error{"no \"left\" in the kept health"};
        left = &*it;
    } else if (part.is_array() && part.size() == 1) {
        left = &part[0];
    } else {
        return Error{"the kept health is neither {\"left\": fraction} nor [fraction]"};
    }
    if (!left->is_number()) return Error{"the kept health's \"left\" isn't a number"};
    const float fraction = left->get<float>();
    // At least a hundredth is given back, so a kept 0 doesn't load as an object with nothing left:
    // with health_max_ 30 it gets 0.3. A fraction above 1 is cut to full, and one that isn't
    // finite counts as full.
    left_ = std::isfinite(fraction) ? health_max_ * std::min(1.0f, std::max(fraction, 0.01f)) : health_max_;
    return {};
}

float Health::damage(const Damage& hit) {
    // Queued before the early return below, so a round still sounds and puffs on an object that is
    // dead or can't be hurt.
    if (hit.kind.text() == "bullet") {
        events_.push_back(TickEvent{.name = net_state::Word::intern("shot_hit").value_or(net_state::Word{}),
                                    .point = hit.point,
                                    .direction = hit.direction,
                                    .amount = 1.0f});
    }
    if (health_max_ <= 0.0f || dead_) return 0.0f;
    // A NaN would pass straight through the clamp and stay in left_ for good.
    const float amount = std::isnan(hit.amount) ? 0.0f : hit.amount;
    // What is returned is the harm really done: 50 against 30 left takes 30, lands exactly on 0
    // and starts the death clock. A negative amount takes nothing, so healing can't come this way.
    const float taken = std::clamp(amount, 0.0f, left_);
    left_ -= taken;
    if (left_ <= 0.0f) dead_ = 0.0f;
    return taken;
}

void Health::take_events(std::vector<TickEvent>& events) {
    // Appends to what other modules put there, then empties the queue so each hit is handed over
    // once.
    events.insert(events.end(), events_.begin(), events_.end());
    events_.clear();
}

bool Health::use_item(std::string_view word) {
    std::string_view rest = word;
    const std::string_view first = next_piece(rest);
    const std::string_view second = next_piece(rest);
    if (second.empty()) return false;
    float n = 0.0f;
    const auto [end, ec] = std::from_chars(second.data(), second.data() + second.size(), n);
    // The number must fill the whole piece: "heal 25" passes, "heal 25hp" and "heal" alone don't.
    // Anything after the second piece is ignored.
    if (ec != std::errc{} || end != second.data() + second.size()) return false;
    if (first != "heal") return false;
    // Refused when dead or already full, so healing can't revive.
    if (dead_ || !(left_ < health_max_)) return false;
    // 20 left of 30 with "heal 25" ends at 30, not 45. A negative number adds nothing but still
    // answers true.
    left_ = std::min(left_ + std::max(n, 0.0f), health_max_);
    return true;
}

void Health::values(NamedValues& values) const {
    values.set("health", left_);
    values.set("health_max", health_max_);
    values.set("health_left", left_fraction());
    values.set("dead", dead_ ? 1.0f : 0.0f);
}

void Health::present(PresentContext& ctx) {
    if (!ctx.outputs) return;
    NamedEvents hits = ctx.named("shot_hit");
    while (const TickEvent* e = hits.next()) {
        ModuleOutput::play_sound(*ctx.outputs, "hit_flesh",
                                 SoundCue{.placed = 1, .point = e->point, .volume = 1.0f, .pitch = 1.0f, .range = 70.0f});
    }
    if (!hit_effect_) return;
    // The loop above has run its events to the end, so the effects need a fresh pass.
    NamedEvents puffs = ctx.named("shot_hit");
    while (const TickEvent* e = puffs.next()) {
        EffectSpawn spawn;
        spawn.transform[3] = glm::vec4(e->point, 1.0f);
        ModuleOutput::burst_effect(*ctx.outputs, hit_effect_, spawn.face(-e->direction));
    }
}

void Health::reload_fields(const FactoryContext& ctx) {
    // Taken before read_fields replaces health_max_: 15 of 30 becomes 50 when the new maximum is
    // 100, and a dead object stays at 0.
    const float fraction = left_fraction();
    read_fields(ctx);
    left_ = fraction * health_max_;
}

void Health::write_state(net_state::NetWriter& writer) const {
    writer.write_f32(left_);
    writer.write_u8(dead_ ? 1 : 0);
    // The time follows only a dead byte of 1, and read_state branches the same way; change both
    // together.
    if (dead_) writer.write_f32(*dead_);
}

Status Health::read_state(net_state::NetReader& reader) {
    const Result<float> left = reader.read_f32();
    if (!left) return Error{left.error()};
    left_ = *left;
    const Result<bool> dead = reader.read_bool();
    if (!dead) return Error{dead.error()};
    if (!*dead) {
        dead_.reset();
        return {};
    }
    const Result<float> time = reader.read_f32();
    if (!time) return Error{time.error()};
    dead_ = *time;
    return {};
}

bool Health::write_bits(bits::BitWriter& writer) const {
    // Six bits give at most 64 steps, so a sliver of health may round to 0; the separate flag
    // tells dead from nearly dead.
    writer.write_ranged_f32(health_max_ > 0.0f ? left_ / health_max_ : 0.0f, 0.0f, 1.0f, 6);
    writer.write_flag(dead_.has_value());
    return true;
}

Status Health::read_bits(bits::BitReader& reader) {
    const Result<float> fraction = reader.read_ranged_f32(0.0f, 1.0f, 6);
    if (!fraction) return Error{fraction.error()};
    left_ = *fraction * health_max_;
    const Result<bool> dead = reader.read_flag();
    if (!dead) return Error{dead.error()};
    if (!*dead) {
        dead_.reset();
    } else if (!dead_) {
        // The bits carry no time of death, so the clock starts here at 0; one already running is
        // kept, or each update would set it back.
        dead_ = 0.0f;
    }
    return {};
}

void register_modules_health(CodeRegistry& registry) {
    registry.add_module(ModuleEntry{
        .params =
            {
                ParamSpec::number("health", 30.0f, 0.0f, 100000.0f,
                                  "How much it takes before it dies (0: it can't be hurt).")
                    .editor(),
                ParamSpec::number("respawn_after", 0.0f, 0.0f, 600.0f,
                                  "Seconds after dying that it is back at full health (a character stands up "
                                  "again where it started); 0: it stays dead until play starts over.")
                    .editor(),
                ParamSpec::asset("hit_effect", FieldKindTag::EffectName,
                                 "Set off where a round hits it, facing back the way the round came (a puff "
                                 "of blood).")
                    .editor(),
            },
        .name = "Health",
        .description = description,
        .entry = &make_health,
    });
}

}  // namespace korvale::content
