#include "game/effects/effects.h"

#include "code/module_runtime.h"
#include "game/world/world.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <variant>

namespace korvale {
namespace {

// The share of a value: clamp(value x scale, 0, 1) x (1 - min) + min.
float share(float value, float scale, float min) {
    const float v = value * scale;
    return (std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f)) * (1.0f - min) + min;
}

bool sits_unposed(const Actor& actor) { return actor.seat.has_value() && !actor.seat->holds_itself; }

bool is_alive(const ParticleSystem& system) {
    switch (system.owner.kind) {
    case ParticleOwner::Kind::object: return true;
    case ParticleOwner::Kind::keyed: return system.owner.touched || system.live_count() != 0;
    case ParticleOwner::Kind::burst: return system.live_count() != 0;
    }
    return false;
}

SpawnSource spawn_source(const EffectSpawn& spawn, bool mirror) {
    return SpawnSource{.placement = spawn.transform, .velocity = spawn.velocity, .intensity = spawn.intensity,
                       .colour = spawn.tint, .mirror = mirror};
}

// The particles' surroundings this tick: the camera, the ground and the wind as a velocity.
Particle::Context particle_context(const World& world, std::optional<Vec3> camera) {
    const float heading = world.shared_values.wind_heading;
    const float speed = world.shared_values.wind_speed;
    return Particle::Context{.camera = camera,
                             .ground = world.ground.get(),
                             .wind = Vec3(std::sin(heading) * speed, 0.0f, std::cos(heading) * speed)};
}

}  // namespace

namespace effects {

float lod(float lod_distance, Vec3 point, std::optional<Vec3> camera) {
    if (!(lod_distance > 0.0f) || !camera) return 1.0f;
    const float value = lod_distance / std::max(glm::distance(*camera, point), 0.001f);
    return std::isnan(value) ? 1.0f : std::clamp(value, 0.25f, 1.0f);
}

void set_effect(ParticleSystem& system, std::shared_ptr<const ParticleEffect> effect) {
    const std::size_t emitters = effect ? effect->emitters.size() : 0;
    system.particles.resize(emitters);
    system.accumulators.resize(emitters, 0.0f);
    system.effect = std::move(effect);
}

float named_value(const World& world, const Actor* actor, std::string_view name) {
    if (actor != nullptr) {
        for (const ActorModule& m : actor->modules) {
            NamedValues published;
            m.module->values(published);
            const auto found = published.find(name);
            if (found != published.end()) return found->second;
        }
    }
    const auto shared = world.shared_values.values.find(name);
    if (shared != world.shared_values.values.end()) return shared->second;
    if (name == "wind_speed") return world.shared_values.wind_speed;
    return 0.0f;
}

std::optional<Mat4> module_transform(const Actor& actor, float alpha) {
    for (const ActorModule& m : actor.modules) {
        if (std::optional<Mat4> t = m.module->transform(alpha)) return t;
    }
    return std::nullopt;
}

}  // namespace effects

void ClientEffects::prepare(const World& world, std::vector<world::Happening> happenings) {
    if (!initialised || map_generation != world.map_start_count) {
        *this = ClientEffects{};
        initialised = true;
        map_generation = world.map_start_count;
    }
    pending_happenings.insert(pending_happenings.end(), std::make_move_iterator(happenings.begin()),
                              std::make_move_iterator(happenings.end()));
}

// What the steps of a tick share once the modules have presented.
struct ClientEffects::Tick {
    const World& world;
    std::optional<Vec3> camera = {};
    Particle::Context context = {};
    std::uint32_t budget = 0;                                 // particles the tick's spawns may still make
    std::vector<std::optional<SpawnSource>> placements = {};  // by system; none: it emits nothing
    std::vector<SoundRequest> looping = {};                   // the tick's looping sounds, in order
};

void ClientEffects::tick(World& world, std::optional<Vec3> camera) {
    match_object_effects(world, take_object_systems());
    present_modules(world);
    Tick this_tick{.world = world,
                   .camera = camera,
                   .context = particle_context(world, camera),
                   .budget = particles::particle_budget(particles::live_count(systems)),
                   .placements = std::vector<std::optional<SpawnSource>>(systems.size())};
    untouch_keyed_effects();
    run_commands(this_tick);
    gather_sound_sources(this_tick);
    looping_sounds = std::move(this_tick.looping);
    place_object_systems(this_tick);
    emit_and_age(this_tick);
    std::erase_if(systems, [](const ParticleSystem& s) { return !is_alive(s); });
    pending_happenings.clear();
    commands.clear();
}

// The object systems leave the list, to be matched afresh; the others stay in their order.
std::vector<ParticleSystem> ClientEffects::take_object_systems() {
    std::vector<ParticleSystem> by_object;
    std::vector<ParticleSystem> rest;
    for (ParticleSystem& s : systems) {
        (s.owner.kind == ParticleOwner::Kind::object ? by_object : rest).push_back(std::move(s));
    }
    systems = std::move(rest);
    return by_object;
}

// Every live object with a known particle effect gets its system back after the others: the one it
// had (retargeted when the effect under that name changed), else a new one. Unmatched systems go.
void ClientEffects::match_object_effects(const World& world, std::vector<ParticleSystem> by_object) {
    for (std::uint32_t oi = 0; oi < world.objects.size(); ++oi) {
        const WorldObject& object = world.objects[oi];
        if (object.gone || !object.particles) continue;
        const ParticleSource& source = *object.particles;
        const auto found = world.content.particle_effects.find(source.effect);
        if (found == world.content.particle_effects.end() || found->second == nullptr) continue;
        const auto same = std::find_if(by_object.begin(), by_object.end(), [&](const ParticleSystem& s) {
            return s.owner.object_index == oi && s.owner.effect_name == source.effect;
        });
        ParticleSystem system;
        if (same != by_object.end()) {
            system = std::move(*same);
            by_object.erase(same);
        } else {
            system = ParticleSystem::make(found->second, system_count);
        }
        if (system.effect != found->second && (system.effect == nullptr || !(*system.effect == *found->second))) {
            effects::set_effect(system, found->second);
        }
        const ParticleOwner owner{.kind = ParticleOwner::Kind::object, .object_index = oi,
                                  .effect_name = source.effect, .offset = source.offset, .mirror = source.mirror,
                                  .strength_by = source.strength_by, .strength_scale = source.strength_scale,
                                  .strength_min = source.strength_min};
        if (!(system.owner == owner)) system.owner = owner;
        systems.push_back(std::move(system));
    }
}

// Every shown actor's modules present, each with the pending happenings of its own events; what they
// hand over becomes the tick's commands, tagged with actor and module.
void ClientEffects::present_modules(World& world) {
    for (const Actor& actor : world.actors.actors()) {
        if (actor.gone || actor.hidden || actor.asleep || sits_unposed(actor)) continue;
        for (std::uint32_t m = 0; m < actor.modules.size(); ++m) {
            std::vector<TickEvent> events;
            for (const world::Happening& h : pending_happenings) {
                const auto* event = std::get_if<world::ModuleEvent>(&h.what);
                if (event != nullptr && event->actor.index == actor.index &&
                    event->actor.generation == actor.generation && event->module == m) {
                    events.push_back(event->event);
                }
            }
            PresentState& state = module_states[{actor.index, actor.generation, m}];
            module_outputs.clear();
            PresentContext ctx{.dt = particle_tick,
                               .events = events,
                               .state = &state,
                               .outputs = &module_outputs,
                               .shared = &world.shared_values,
                               .ground = world.ground.get()};
            actor.modules[m].module->present(ctx);
            for (ModuleOutput& out : module_outputs) {
                commands.push_back(TaggedOutput{actor.index, actor.generation, m, std::move(out)});
            }
        }
    }
}

// A keyed effect its module does not send again this tick stops emitting.
void ClientEffects::untouch_keyed_effects() {
    for (ParticleSystem& s : systems) {
        if (s.owner.kind == ParticleOwner::Kind::keyed) s.owner.touched = false;
    }
}

void ClientEffects::run_commands(Tick& tick) {
    for (const TaggedOutput& tagged : commands) {
        std::visit([&](const auto& command) { run_command(tick, tagged, command); }, tagged.output.command());
    }
}

// The module's system under the key is kept (retargeted to the effect it now names) or made, and
// emits from the spawn this tick.
void ClientEffects::run_command(Tick& tick, const TaggedOutput& tagged,
                                const ModuleOutput::KeyedEffect& command) {
    if (command.effect == nullptr) return;
    auto it = std::find_if(systems.begin(), systems.end(), [&](const ParticleSystem& s) {
        return s.owner.kind == ParticleOwner::Kind::keyed && s.owner.actor_index == tagged.actor_index &&
               s.owner.actor_generation == tagged.actor_generation &&
               s.owner.module_index == tagged.module_index && s.owner.key == command.key;
    });
    std::size_t at = 0;
    if (it != systems.end()) {
        at = static_cast<std::size_t>(it - systems.begin());
        if (it->effect != command.effect) effects::set_effect(*it, command.effect);
    } else {
        const ParticleOwner owner{.kind = ParticleOwner::Kind::keyed,
                                  .actor_index = tagged.actor_index,
                                  .actor_generation = tagged.actor_generation,
                                  .module_index = tagged.module_index,
                                  .key = command.key};
        systems.push_back(ParticleSystem::make(command.effect, system_count, owner));
        tick.placements.emplace_back();
        at = systems.size() - 1;
    }
    systems[at].owner.touched = true;
    tick.placements[at] = spawn_source(command.spawn, false);
}

// A burst spawns all its particles at once, from the tick's budget, and then only ages.
void ClientEffects::run_command(Tick& tick, const TaggedOutput&, const ModuleOutput::BurstEffect& command) {
    if (command.effect == nullptr) return;
    ParticleSystem system = ParticleSystem::make(command.effect, system_count);
    const SpawnSource source = spawn_source(command.spawn, false);
    const Vec3 point(command.spawn.transform[3]);
    const float level = effects::lod(command.effect->lod_distance, point, tick.camera);
    for (std::size_t e = 0; e < command.effect->emitters.size(); ++e) {
        const Emitter& emitter = command.effect->emitters[e];
        if (!emitter.enabled) continue;
        const std::uint32_t n = particles::burst_count(float(emitter.burst), command.spawn.intensity, level);
        system.spawn(e, n, source, tick.context, 0.0f, level, tick.budget);
    }
    systems.push_back(std::move(system));
    tick.placements.emplace_back();
}

void ClientEffects::run_command(Tick&, const TaggedOutput&, const ModuleOutput::Sound& command) {
    one_shot_sounds.push_back(SoundRequest{.name = command.name, .loop = {}, .cue = command.cue});
}

void ClientEffects::run_command(Tick& tick, const TaggedOutput& tagged,
                                const ModuleOutput::HeldSound& command) {
    tick.looping.push_back(
        SoundRequest{.name = command.name,
                     .loop = audio::ModuleLoopKey{tagged.actor_index, tagged.actor_generation,
                                                  tagged.module_index, command.key},
                     .cue = command.cue});
}

// The objects' sound sources, at their actor's module transform or their placement, their volume
// shared by the named value: a looping source every tick, a one-shot one once per map.
void ClientEffects::gather_sound_sources(Tick& tick) {
    const World& world = tick.world;
    for (std::uint32_t oi = 0; oi < world.objects.size(); ++oi) {
        const WorldObject& object = world.objects[oi];
        if (object.gone || !object.sound) continue;
        const SoundSource& source = *object.sound;
        const Actor* actor = world.actor_of_object(oi);
        float volume = source.volume;
        if (!source.volume_by.empty()) {
            volume *= share(effects::named_value(world, actor, source.volume_by), source.volume_scale, source.volume_min);
        }
        std::optional<Mat4> placed = actor != nullptr ? effects::module_transform(*actor, 1.0f) : std::nullopt;
        const Vec3 point = Vec3((placed ? *placed : object.placement)[3]);
        SoundCue cue{.placed = source.everywhere ? 0u : 1u, .point = source.everywhere ? Vec3(0.0f) : point,
                     .volume = volume, .pitch = 1.0f, .range = source.everywhere ? 0.0f : source.range};
        if (source.looping) {
            tick.looping.push_back(
                SoundRequest{.name = source.sound, .loop = audio::SourceLoopKey{oi}, .cue = cue});
        } else if (played_once.insert(oi).second) {
            one_shot_sounds.push_back(SoundRequest{.name = source.sound, .loop = {}, .cue = cue});
        }
    }
}

// Each object system emits from its object: at its actor's module transform and velocity, with no
// strength while the actor is out of sight, else the strength its named value gives.
void ClientEffects::place_object_systems(Tick& tick) {
    const World& world = tick.world;
    for (std::size_t i = 0; i < systems.size(); ++i) {
        ParticleSystem& s = systems[i];
        if (s.owner.kind != ParticleOwner::Kind::object || s.owner.object_index >= world.objects.size()) continue;
        const WorldObject& object = world.objects[s.owner.object_index];
        const Actor* actor = world.actor_of_object(s.owner.object_index);
        Mat4 transform = object.placement;
        Vec3 velocity(0.0f);
        float strength = 1.0f;
        if (actor != nullptr) {
            if (std::optional<Mat4> t = effects::module_transform(*actor, 1.0f)) transform = *t;
            if (std::optional<Vec3> v = modules::velocity(actor->modules)) {
                velocity = *v;
            } else {
                const MotionSample motion = world.actor_motion(*actor);
                velocity = motion.heading * motion.speed;
            }
            if (actor->hidden || (actor->seat && !actor->seat->seat.shows_rider)) strength = 0.0f;
        }
        if (strength > 0.0f && !s.owner.strength_by.empty()) {
            strength = share(effects::named_value(world, actor, s.owner.strength_by), s.owner.strength_scale,
                             s.owner.strength_min);
        }
        tick.placements[i] = SpawnSource{.placement = glm::translate(transform, s.owner.offset),
                                         .velocity = velocity,
                                         .intensity = strength,
                                         .colour = Vec3(1.0f),
                                         .mirror = s.owner.mirror};
    }
}

// Emission where a system has a placement, and the particle update of every system: a keyed effect
// its module stopped sending has no placement, yet its particles must age and die.
void ClientEffects::emit_and_age(Tick& tick) {
    for (std::size_t i = 0; i < systems.size(); ++i) {
        ParticleSystem& s = systems[i];
        if (tick.placements[i] && s.effect) {
            const SpawnSource& source = *tick.placements[i];
            const Vec3 point(source.placement[3]);
            const float level = effects::lod(s.effect->lod_distance, point, tick.camera);
            for (std::size_t e = 0; e < s.effect->emitters.size() && e < s.accumulators.size(); ++e) {
                const Emitter& emitter = s.effect->emitters[e];
                if (!emitter.enabled) continue;
                const std::uint32_t n = particles::rate_count(s.accumulators[e], emitter.rate, source.intensity, level);
                if (n > 0) s.spawn(e, n, source, tick.context, particle_tick, level, tick.budget);
            }
        }
        s.tick(tick.context, tick.placements[i] ? &*tick.placements[i] : nullptr);
    }
}

}  // namespace korvale
