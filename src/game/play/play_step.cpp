#include "game/play/play_step.h"

#include "game/host/host.h"
#include "game/scene/frame_scene.h"  // far_plane
#include "game/watch/watch.h"
#include "game/world/world.h"
#include "protocol/server_message.h"
#include "input/actions.h"
#include "input_commands/apply_command.h"
#include "ui/runtime/runtime.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvale {

Game::Game() = default;
Game::~Game() = default;
Game::Game(Game&&) noexcept = default;
Game& Game::operator=(Game&&) noexcept = default;

Host* Game::local_host() const {
    if (!state.connection) return nullptr;
    const auto* local = std::get_if<origin::Local>(&state.connection->origin);
    return local ? local->host.get() : nullptr;
}

namespace play {

namespace {

// A little under 1/60 s, while each tick takes off exactly 1/60: a frame capped at 0.1 s runs at
// most six ticks.
constexpr float tick_threshold = 0.01665f;
constexpr float tick_length = 1.0f / 60.0f;
constexpr float most_frame_time = 0.1f;
constexpr float quiet_gain = 0.001f;

float held(const Input& input, const KeyList& keys) { return input.any_held(keys) ? 1.0f : 0.0f; }

audio::SoundCue to_audio(const SoundCue& cue) {
    return audio::SoundCue{.at_point = cue.placed, .point = cue.point, .volume = cue.volume, .pitch = cue.pitch,
                           .range = cue.range};
}

net_state::NetId net_id_of(const World& world, std::uint32_t actor_index) {
    const std::vector<Actor>& actors = world.actors.actors();
    if (actor_index >= actors.size() || actors[actor_index].object >= world.objects.size())
        return net_state::no_net_id;
    return world.objects[actors[actor_index].object].net_id;
}

// A happening of the world copy as the host sent it, with the actor it belongs to.
std::pair<ActorHandle, Happening> as_sent(const World& world, const world::Happening& happening) {
    Happening sent;
    ActorHandle target;
    if (const auto* event = std::get_if<world::ModuleEvent>(&happening.what)) {
        target = event->actor;
        if (event->module != whole_actor_event) sent.module = static_cast<std::uint8_t>(event->module);
        sent.body = Happening::Event{.word = event->event.name, .point = event->event.point,
                                     .direction = event->event.direction, .magnitude = event->event.amount,
                                     .second = event->event.second_place};
    } else {
        const auto& hit = std::get<world::DamageDone>(happening.what);
        target = hit.attacker;
        sent.body = Happening::Hit{.hit = net_id_of(world, static_cast<std::uint32_t>(hit.target)),
                                   .amount = hit.damage.amount, .point = hit.damage.point,
                                   .direction = hit.damage.direction, .kind = hit.damage.kind, .taken = hit.harm,
                                   .downed = hit.downed, .serial = hit.serial};
    }
    sent.target = net_id_of(world, target.index);
    return {target, std::move(sent)};
}

void fade_out(audio::Mixer::Locked& mixer, std::uint64_t voice_id) {
    for (audio::Voice& voice : mixer->voices) {
        if (voice.id != voice_id) continue;
        voice.target_gain = {0.0f, 0.0f};
        voice.stopping = true;
    }
}

}  // namespace

std::optional<KeyBindings> effective_bindings(const Game& game) {
    const KeyBindings* own = input::player_bindings(game.world(), game.player_id);
    if (own == nullptr) return std::nullopt;
    return own->with_rebinds(game.rebinds);
}

FrameControls read_controls(const KeyBindings& bindings, const Input& input, std::span<const UiPress> presses) {
    FrameControls out;
    Controls& c = out.controls;
    c.aim = input.any_held(bindings.aim) ? 1 : 0;
    if (c.aim != 0) {
        if (input.any_pressed(bindings.lock_right))
            c.cycle = 1;
        else if (input.any_pressed(bindings.lock_left))
            c.cycle = -1;
    }
    c.throttle = held(input, bindings.throttle) - held(input, bindings.reverse);
    c.steer = held(input, bindings.steer_right) - held(input, bindings.steer_left);
    c.brake = held(input, bindings.brake);
    c.run = held(input, bindings.run);
    c.action = held(input, bindings.action);
    c.sit = input.any_pressed(bindings.sit) ? 1 : 0;
    c.hitch = input.any_pressed(bindings.hitch) ? 1 : 0;
    c.seat = input.any_pressed(bindings.seat) ? 1 : 0;
    c.take = input.any_pressed(bindings.take) ? 1 : 0;
    for (const InputCode key : bindings.interact) {
        if (!input.just_pressed(key)) continue;
        // While the soft lock moves, a lock key takes its press from interact.
        if (c.cycle != 0 && (KeyBindings::contains(bindings.lock_left, key) ||
                             KeyBindings::contains(bindings.lock_right, key)))
            continue;
        c.interact = 1;
    }
    c.fire = input.any_held(bindings.fire) ? 1 : 0;
    for (const NamedAction& named : bindings.named) {
        const std::uint64_t bit = controls::action_bit(named.name.text());
        if (input.any_held(named.keys)) c.held |= bit;
        if (input.any_pressed(named.keys)) c.pressed |= bit;
    }
    for (const UiPress& press : presses) {
        switch (press.kind) {
            case UiPress::Kind::sit: c.sit = 1; break;
            case UiPress::Kind::interact: c.interact = 1; break;
            case UiPress::Kind::hitch: c.hitch = 1; break;
            case UiPress::Kind::seat: c.seat = 1; break;
            case UiPress::Kind::take: c.take = 1; break;
            case UiPress::Kind::named: c.pressed |= controls::action_bit(press.name); break;
        }
    }
    out.respawn = input.any_pressed(bindings.respawn);
    return out;
}

std::optional<std::size_t> quickslot_pressed(const KeyBindings& bindings, const Input& input) {
    for (std::size_t i = 0; i < bindings.quickslots.size(); ++i) {
        if (input.just_pressed(bindings.quickslots[i])) return i;
    }
    return std::nullopt;
}

std::optional<Vec3> crosshair_aim(const Game& game, std::array<float, 2> crosshair) {
    const float dx = crosshair[0] - 0.5f;
    const float dy = crosshair[1] - 0.5f;
    if (!game.camera.aim_point || dx * dx + dy * dy < 1e-8f) return game.camera.aim_point;
    const World& world = game.world();
    const Camera seen = game.camera.camera(world);
    const float aspect = static_cast<float>(std::max<std::uint32_t>(game.window_size[0], 1)) /
                         static_cast<float>(std::max<std::uint32_t>(game.window_size[1], 1));
    const Mat4 inverse = glm::inverse(Camera::view_projection(seen, aspect, scene::far_plane(world)));
    const glm::vec2 ndc(2.0f * crosshair[0] - 1.0f, 1.0f - 2.0f * crosshair[1]);
    const glm::vec4 near_h = inverse * glm::vec4(ndc, 0.0f, 1.0f);
    const glm::vec4 far_h = inverse * glm::vec4(ndc, 1.0f, 1.0f);
    const Vec3 near_point = Vec3(near_h) / near_h.w;
    const Vec3 far_point = Vec3(far_h) / far_h.w;
    const Vec3 way = far_point - near_point;
    const float length = glm::length(way);
    if (!(length > 0.0f) || !std::isfinite(length)) return game.camera.aim_point;
    return world.aim_point(game.player_id, near_point, way / length);
}

void sound_pass(audio::Audio& audio, ClientEffects& effects) {
    std::vector<SoundRequest> one_shots = std::move(effects.one_shot_sounds);
    effects.one_shot_sounds.clear();
    std::optional<std::vector<SoundRequest>> loops = std::move(effects.looping_sounds);
    effects.looping_sounds.reset();

    // The frame render is the listener's one writer; the pass hears from where it put it.
    audio.mark_world_active();

    std::map<audio::LoopKey, std::uint64_t>& voices = audio.looping_voices();
    std::map<audio::LoopKey, std::uint64_t> carried;
    auto handle = [&](const SoundRequest& request) {
        const audio::SoundCue cue = to_audio(request.cue);
        const std::optional<audio::LoopKey>& key = request.loop;
        if (!key) {
            (void)audio.play(request.name, cue, false, true);
            return;
        }
        if (carried.contains(*key)) return;  // one voice per key and frame
        const audio::Gains gains = audio::Audio::gains_at_listener(audio.listener(), cue);
        if (const auto found = voices.find(*key); found != voices.end()) {
            const std::uint64_t id = found->second;
            voices.erase(found);
            auto mixer = audio.mixer().lock();
            for (audio::Voice& voice : mixer->voices) {
                if (voice.id != id || voice.stopping) continue;
                voice.target_gain = {gains.left, gains.right};
                voice.muffle = gains.fraction;
                voice.rate = std::clamp(static_cast<double>(cue.pitch), 0.05, 8.0);
                if (std::max(gains.left, gains.right) >= quiet_gain) {
                    carried[*key] = id;
                } else {
                    voice.target_gain = {0.0f, 0.0f};
                    voice.stopping = true;
                }
                return;
            }
        }
        const audio::PlayResult started = audio.play(request.name, cue, true, true);
        if (started.played) carried[*key] = started.id;
    };
    for (const SoundRequest& request : one_shots) handle(request);
    if (loops) {
        for (const SoundRequest& request : *loops) handle(request);
    }

    if (loops) {
        auto mixer = audio.mixer().lock();
        for (const auto& [key, id] : voices) fade_out(mixer, id);
        voices = std::move(carried);
    } else {
        // No tick ran: the loops play on as they were.
        for (auto& [key, id] : carried) voices[key] = id;
    }
}

namespace {

// The player's eye and aim direction from the camera, with this frame's mouse look kept for the
// camera to follow.
void aim_player(Game& game, Vec2 look) {
    World& world = game.world();
    const Camera seen = game.camera.camera(world);
    const Vec3 target = game.camera.aim_point.value_or(seen.look_at);
    const auto found = world.players.find(game.player_id);
    if (found == world.players.end()) return;
    PlayerAim& aim = found->second.aim;
    aim.eye = seen.eye;
    const Vec3 way = target - seen.eye;
    const float length = glm::length(way);
    aim.direction = (length > 0.0f && std::isfinite(length)) ? way / length : Vec3(0.0f, 0.0f, 1.0f);
    aim.pending_look += look;
}

// Hands the step's happenings of the player's own actor, or of the vehicle it sits in, to that
// actor's modules (a happening naming one module goes to that one only).
void hand_own_happenings(Game& game, const std::vector<world::Happening>& happenings) {
    World& world = game.world();
    const std::optional<ActorHandle> own = World::find_player_actor(world.actors, game.player_id);
    if (!own) return;
    const std::optional<ActorHandle> ridden = world.player_actor_or_vehicle(game.player_id);
    for (const world::Happening& happening : happenings) {
        auto [target, sent] = as_sent(world, happening);
        if (!(target == *own || (ridden && target == *ridden))) continue;
        Actor* actor = world.actors.get(target);
        if (actor == nullptr || actor->gone) continue;
        for (std::size_t m = 0; m < actor->modules.size(); ++m) {
            if (sent.module && *sent.module != m) continue;
            if (ModuleRuntime* module = actor->modules[m].module.get()) module->on_happening(sent, game.popups);
        }
    }
}

// The look turns gathered for the camera this frame (mouse look and aim turns), taken from the player.
Vec2 take_turns(World& world, std::uint32_t player_id) {
    const auto found = world.players.find(player_id);
    if (found == world.players.end()) return Vec2(0.0f);
    PlayerAim& aim = found->second.aim;
    const Vec2 turns = aim.pending_look + aim.aim_turn;
    aim.pending_look = Vec2(0.0f);
    aim.aim_turn = Vec2(0.0f);
    return turns;
}

}  // namespace

void step(Game& game, float dt, const Input& input) {
    GameState& state = game.state;
    World& world = state.world;

    // Nothing runs without a connection, but a getting-back-in countdown goes on while its try
    // waits for the new connection.
    if (!state.connection) {
        state.follow_connection();
        return;
    }

    // A pause screen freezes a local game whole.
    std::vector<UiPress> presses = std::move(game.ui_presses);
    game.ui_presses.clear();
    Host* host = game.local_host();
    if (host != nullptr && game.ui && game.ui->any_screen_pauses_game()) return;

    // The interface's item requests.
    std::vector<PlayerAction> actions = std::move(game.queued_actions);
    game.queued_actions.clear();
    for (PlayerAction& action : actions) queue_action(world.players, game.player_id, std::move(action));

    // The bindings, then the first quickslot key pressed.
    const std::optional<KeyBindings> bindings = effective_bindings(game);
    const bool screen_takes_input = game.ui && game.ui->any_screen_takes_input();
    if (bindings && !screen_takes_input) {
        if (const std::optional<std::size_t> slot = quickslot_pressed(*bindings, input))
            queue_action(world.players, game.player_id, items::Use{fmt::format("{}/{}", "quick", *slot)});
    }

    // What the controls read.
    const Input empty{};
    const bool keyboard_taken = game.ui && game.ui->frame.had_keyboard;
    const Input& chosen = (screen_takes_input || keyboard_taken) ? empty : input;

    // The controls.
    if (bindings) {
        FrameControls made = read_controls(*bindings, chosen, presses);
        made.controls.aim_point = game.camera.aim_point;
        made.controls.aim_direction = game.camera.look_direction;
        merge_controls(world.players, game.player_id, made.controls, made.respawn);
    }

    // Mouse look.
    const bool mouse_taken = game.ui && game.ui->frame.took_mouse;
    const float turn = game.settings.mouse_sensitivity * 0.001f;
    const float yaw = mouse_taken ? 0.0f : chosen.mouse_motion.x * turn;
    const float pitch = mouse_taken ? 0.0f : chosen.mouse_motion.y * turn;

    // The eye and aim of the player.
    aim_player(game, Vec2(yaw, pitch));

    // The host's frame and the client's.
    const std::uint32_t rate = game.settings.physics_rate;
    if (host != nullptr)
        host->handle_clients(dt, rate);
    else
        state.last_step = state.clock();
    const bool was_joined = state.connection->joined();
    Watch::update(*state.connection, world, dt, rate);
    if (state.connection->transport) state.connection->transport->update();

    // The join outcome of a remote game (a refusal's text comes with the connection's follow-up).
    if (host == nullptr) {
        if (state.connection->joined()) state.status_text.clear();
        if (!was_joined && state.connection->joined()) game.camera.reset(world);
    }

    // The happenings go to the effects, which tick at 60 a second.
    std::vector<world::Happening> happenings = std::move(world.happenings);
    world.happenings.clear();
    game.effects.prepare(world, happenings);
    game.effects.tick_time += std::min(dt, most_frame_time);
    while (game.effects.tick_time >= tick_threshold) {
        game.effects.tick_time = std::max(game.effects.tick_time - tick_length, 0.0f);
        game.effects.tick(world, game.camera.eye);
    }

    // The sound pass.
    if (game.audio) sound_pass(*game.audio, game.effects);

    // The happenings of the player's own actor, or the vehicle it sits in, to that actor's modules.
    hand_own_happenings(game, happenings);

    // The camera follows with this frame's turns.
    const Vec2 turns = take_turns(world, game.player_id);
    game.camera.follow(world, dt, turns.x, turns.y, chosen, screen_takes_input);

    // The crosshair sits at the centre of the interface's game view; off the window's centre the
    // aim goes through it.
    if (game.ui) {
        const std::array<float, 4>& view = game.ui->frame.view_rect;
        game.camera.aim_point = crosshair_aim(game, {(view[0] + view[2]) * 0.5f, (view[1] + view[3]) * 0.5f});
    }

    // A remote game's refusal, hand-off and getting back in.
    if (host == nullptr) state.follow_connection();
}

}  // namespace play

}  // namespace korvale
