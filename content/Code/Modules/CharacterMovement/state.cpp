// The character's replicated state (full state and compact bits), its snapshot motion state, its
// sounds and dust, its happening word "slide" and its named values.

#include "content/Code/Modules/CharacterMovement.h"

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/values.h"
#include "game/snapshot/motion_state.h"
#include "grid/ground.h"
#include "math/noise.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace korvale::content {
namespace {

// Moves the character's state in and out of the program's other systems. write_state and
// read_state carry the full state in one fixed field order, write_bits and read_bits a small
// summary, and motion_state and set_motion_state the place and velocity. The mode travels as a
// wire code in both formats, so the code tables are shared by them. The slide_started flag is
// replicated and then turned into one "slide" event by take_events, which present looks for when
// it spawns dust. present otherwise works from the current state and a few stored numbers that let
// it notice changes.
constexpr std::uint8_t wire_codes[6] = {0, 1, 5, 2, 3, 4};  // by CharacterMode value
// Has to stay the inverse of wire_codes, or a mode would read back as another one. For instance,
// code 5 reads as leaping, so the 5 in wire_codes must stand at leaping's enum value.
constexpr CharacterMode modes_by_code[6] = {CharacterMode::on_foot,  CharacterMode::airborne, CharacterMode::tumbling,
                                            CharacterMode::seated,   CharacterMode::dead,     CharacterMode::leaping};

Vec3 forward_of(float yaw) {
    return Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
}
// Equals the cross product of forward and up, which set_motion_state uses. At yaw 0 forward is (0,
// 0, 1) and right is (-1, 0, 0).
Vec3 right_of(float yaw) {
    return Vec3(-std::cos(yaw), 0.0f, std::sin(yaw));
}

std::string no_choice(unsigned value, unsigned count) {
    return "no choice " + std::to_string(value) + " of " + std::to_string(count);
}

const char* const another_skeleton = "poses for another skeleton";

}  // namespace

std::uint8_t mode_wire_code(CharacterMode mode) {
    return wire_codes[static_cast<std::uint8_t>(mode)];
}

// Codes from 6 up give nothing, which read_state turns into an error and read_bits into on_foot.
std::optional<CharacterMode> mode_of_wire_code(std::uint8_t code) {
    if (code >= 6) return std::nullopt;
    return modes_by_code[code];
}

// The order and the presence flags have to match read_state field by field, since no field carries
// a name. Interpolation history, poses and capes go out only when the writer is full.
void CharacterMovement::write_state(net_state::NetWriter& w) const {
    const bool detail = w.full();
    w.write_word(d_.act_name);
    w.write_u8(d_.graph ? 1 : 0);
    if (d_.graph) d_.graph->write_state(w);
    w.write_vec3(d_.position);
    w.write_f32(d_.yaw);
    w.write_f32(d_.forward_speed);
    w.write_vec3(d_.velocity);
    w.write_vec3(d_.spawn_position);
    w.write_f32(d_.spawn_yaw);
    w.write_u8(d_.dead ? 1 : 0);
    // The flag is written each time, so the reader learns from the data itself whether the
    // optional fields follow.
    w.write_u8(detail ? 1 : 0);
    if (detail) {
        w.write_vec3(d_.prev_position);
        w.write_f32(d_.prev_yaw);
    }
    w.write_u8(mode_wire_code(d_.mode));
    w.write_u8(d_.riding ? 1 : 0);
    if (d_.riding) {
        w.write_mat4(d_.seat_now);
        w.write_vec3(d_.root_point);
        w.write_vec3(d_.root_velocity);
        w.write_u8(static_cast<std::uint8_t>(d_.phase));
        w.write_u8(detail ? 1 : 0);
        if (detail) w.write_mat4(d_.seat_prev);
    }
    w.write_vec3(d_.look);
    w.write_f32(d_.twist_yaw);
    w.write_f32(d_.twist_pitch);
    w.write_f32(d_.twist_weight);
    w.write_f32(d_.side_speed);
    w.write_f32(d_.gait_speed);
    w.write_u8(d_.crouching ? 1 : 0);
    w.write_u8(d_.sliding ? 1 : 0);
    w.write_f32(d_.stance);
    w.write_u8(d_.slide_started ? 1 : 0);
    w.write_f32(d_.pace);
    w.write_u8(d_.starting ? 1 : 0);
    w.write_u8(d_.jump_held ? 1 : 0);
    w.write_f32(d_.jump_buffer);
    w.write_f32(d_.stamina_left);
    w.write_f32(d_.rest_time);
    w.write_u8(d_.winded ? 1 : 0);
    w.write_option_mat4(d_.prop_frame);
    w.write_f32(d_.armed);
    w.write_f32(d_.aim_raise);
    w.write_f32(d_.gun_clip_time);
    w.write_option_mat4(d_.hold_frame);
    w.write_option_vec3(d_.aim_point);
    const bool blend = d_.seat_blend_pose && detail;
    w.write_u8(blend ? 1 : 0);
    if (blend) {
        w.write_pose(*d_.seat_blend_pose);
        w.write_f32(d_.seat_blend_left);
    }
    // An entry pose only has meaning in seat space, so it is sent only while riding.
    const bool entry = d_.riding && d_.entry_pose && detail;
    w.write_u8(entry ? 1 : 0);
    if (entry) w.write_pose(*d_.entry_pose);
    w.write_u8(detail ? 1 : 0);
    if (detail) w.write_pose(d_.pose);
    w.write_u8(detail ? 1 : 0);
    if (detail) {
        w.write_u32(static_cast<std::uint32_t>(d_.capes.size()));
        for (const CapeSpring& cape : d_.capes) {
            w.write_u8(cape.tip ? 1 : 0);
            if (cape.tip) w.write_vec3(*cape.tip);
            w.write_vec3(cape.velocity);
        }
    }
}

namespace {

// Reads fields into their places one after another; the first error sticks, and every later read
// then does nothing, so what came before the error stays applied.
class FieldReader {
public:
    explicit FieldReader(net_state::NetReader& reader) : r_(reader) {}

    bool failed() const { return error_.has_value(); }
    // Call only after failed() has returned true, because the optional is read unchecked.
    Error error() const { return *error_; }
    void fail(std::string text) {
        if (!error_) error_ = Error{std::move(text)};
    }

    void read(float& out) { take(r_.read_f32(), out); }
    void read(bool& out) { take(r_.read_bool(), out); }
    void read(std::uint8_t& out) { take(r_.read_u8(), out); }
    void read(Vec3& out) { take(r_.read_vec3(), out); }
    void read(Mat4& out) { take(r_.read_mat4(), out); }
    void read(net_state::Word& out) { take(r_.read_word(), out); }
    void read(std::optional<Mat4>& out) { take(r_.read_option_mat4(), out); }
    void read(std::optional<Vec3>& out) { take(r_.read_option_vec3(), out); }
    void read(Pose& out) { take(r_.read_pose(), out); }
    void read_len(std::uint32_t& out) { take(r_.read_list_len(), out); }
    net_state::NetReader& reader() { return r_; }

private:
    template <class T>
    void take(Result<T> result, T& out) {
        // A result that arrives after an error is dropped, so its target keeps the value it had.
        if (failed()) return;
        if (!result) {
            error_ = result.take_error();
            return;
        }
        out = std::move(result.value());
    }

    net_state::NetReader& r_;
    std::optional<Error> error_ = {};
};

}  // namespace

// Each field is applied as soon as it is read, so an error keeps what came before it; the poses and
// capes at the end are read whole and checked together before any of them is applied.
Status CharacterMovement::read_state(net_state::NetReader& reader) {
    FieldReader in(reader);
    in.read(d_.act_name);
    bool has_graph = false;
    in.read(has_graph);
    if (in.failed()) return in.error();
    // The graph's own fields come next and only a graph can read them, so a mismatch has to stop
    // here before the stream is taken for other fields.
    if (has_graph != d_.graph.has_value()) return Error{"from a character with another animation graph"};
    if (d_.graph) {
        if (Status s = d_.graph->read_state(reader); s.failed()) return s;
    }
    in.read(d_.position);
    in.read(d_.yaw);
    in.read(d_.forward_speed);
    in.read(d_.velocity);
    in.read(d_.spawn_position);
    in.read(d_.spawn_yaw);
    in.read(d_.dead);
    bool detail = false;
    in.read(detail);
    if (in.failed()) return in.error();
    if (detail) {
        in.read(d_.prev_position);
        in.read(d_.prev_yaw);
    } else {
        // Without history both ends are made equal, so transform does not blend from a place that
        // belongs to the state before.
        d_.prev_position = d_.position;
        d_.prev_yaw = d_.yaw;
    }
    std::uint8_t code = 0;
    in.read(code);
    // Checked before the code is used: after a failed read it would still be 0 and pass for
    // on_foot.
    if (in.failed()) return in.error();
    const std::optional<CharacterMode> mode = mode_of_wire_code(code);
    if (!mode) return Error{no_choice(code, 6)};
    d_.mode = *mode;
    bool riding = false;
    in.read(riding);
    if (in.failed()) return in.error();
    if (riding) {
        // The ride fields are read into locals and applied together, so an error inside this block
        // leaves the old seat in place.
        Mat4 seat(1.0f);
        Vec3 root(0.0f);
        Vec3 root_velocity(0.0f);
        std::uint8_t phase = 0;
        in.read(seat);
        in.read(root);
        in.read(root_velocity);
        in.read(phase);
        if (in.failed()) return in.error();
        // Unlike ride, which clamps a large stage to 3, a phase outside 0 to 3 is refused here.
        if (phase >= 4) return Error{no_choice(phase, 4)};
        bool seat_detail = false;
        // Starts as the current seat, so a state without detail gives two equal seats and no
        // motion between them.
        Mat4 seat_prev = seat;
        in.read(seat_detail);
        if (seat_detail) in.read(seat_prev);
        if (in.failed()) return in.error();
        d_.riding = true;
        d_.seat_now = seat;
        d_.seat_prev = seat_prev;
        d_.root_point = root;
        d_.root_velocity = root_velocity;
        d_.phase = static_cast<RidePhase>(phase);
        // An entry pose from before belongs to another ride. The received one, if there is one, is
        // put in at the end after its joint count has been checked.
        d_.entry_pose.reset();
    } else {
        d_.riding = false;
    }
    // The spheres are not part of the state; ride builds them anew from the pose.
    d_.rider_spheres.clear();
    in.read(d_.look);
    in.read(d_.twist_yaw);
    in.read(d_.twist_pitch);
    in.read(d_.twist_weight);
    in.read(d_.side_speed);
    in.read(d_.gait_speed);
    in.read(d_.crouching);
    in.read(d_.sliding);
    if (in.failed()) return in.error();
    // Neither of the values 0 and 1 that read_bits stores, so flags from an earlier compact update
    // no longer stand over the full state.
    d_.crouch_override = d_.slide_override = 2;
    in.read(d_.stance);
    in.read(d_.slide_started);
    in.read(d_.pace);
    in.read(d_.starting);
    in.read(d_.jump_held);
    in.read(d_.jump_buffer);
    in.read(d_.stamina_left);
    in.read(d_.rest_time);
    in.read(d_.winded);
    in.read(d_.prop_frame);
    in.read(d_.armed);
    in.read(d_.aim_raise);
    in.read(d_.gun_clip_time);
    in.read(d_.hold_frame);
    in.read(d_.aim_point);
    if (in.failed()) return in.error();

    bool has_blend = false;
    std::optional<Pose> blend;
    float blend_left = 0.0f;
    in.read(has_blend);
    if (has_blend) {
        blend.emplace();
        in.read(*blend);
        in.read(blend_left);
    }
    bool has_entry = false;
    std::optional<Pose> entry;
    in.read(has_entry);
    if (has_entry) in.read(entry.emplace());
    bool has_pose = false;
    std::optional<Pose> pose;
    in.read(has_pose);
    if (has_pose) in.read(pose.emplace());
    bool has_capes = false;
    in.read(has_capes);
    if (in.failed()) return in.error();
    struct CapeState {
        std::optional<Vec3> tip;
        Vec3 velocity{0.0f};
    };
    std::optional<std::vector<CapeState>> capes;
    if (has_capes) {
        std::uint32_t count = 0;
        in.read_len(count);
        if (in.failed()) return in.error();
        // Comes before the list is sized, so the count read cannot cause a large allocation, and
        // the loop at the end can index both lists alike.
        if (count != d_.capes.size()) return Error{another_skeleton};
        capes.emplace(count);
        for (CapeState& c : *capes) {
            bool tip_set = false;
            in.read(tip_set);
            if (tip_set) in.read(c.tip.emplace());
            in.read(c.velocity);
        }
        if (in.failed()) return in.error();
    }
    const std::size_t joints = d_.skeleton ? d_.skeleton->joints.size() : 0;
    // A missing pose fits. An empty one is accepted only for the main pose, where it leaves the
    // current pose untouched.
    auto fits = [&](const std::optional<Pose>& p, bool may_be_empty) {
        return !p || p->joints.size() == joints || (may_be_empty && p->joints.empty());
    };
    if (!fits(blend, false) || !fits(entry, false) || !fits(pose, true)) return Error{another_skeleton};
    // From here nothing can fail. A state without a blend also ends a blend that was running.
    d_.seat_blend_pose = std::move(blend);
    d_.seat_blend_left = d_.seat_blend_pose ? blend_left : 0.0f;
    if (d_.riding) d_.entry_pose = std::move(entry);
    if (pose && !pose->joints.empty()) d_.pose = std::move(*pose);
    // Without cape data the springs lose their tip and speed rather than keep those of the old
    // place.
    for (std::size_t i = 0; i < d_.capes.size(); ++i) {
        d_.capes[i].tip = capes ? (*capes)[i].tip : std::nullopt;
        d_.capes[i].velocity = capes ? (*capes)[i].velocity : Vec3(0.0f);
    }
    return {};
}

// Eleven bits in all: three for the mode code, one each for crouching and sliding, six for the
// graph state, which is sent as 0 when there is no graph.
bool CharacterMovement::write_bits(bits::BitWriter& w) const {
    w.write_bits(mode_wire_code(d_.mode), 3);
    w.write_flag(d_.crouching);
    w.write_flag(d_.sliding);
    w.write_bits(d_.graph ? (d_.graph->state() & 63u) : 0u, 6);
    return true;
}

// All four values are read before the first is applied, so a short stream changes nothing.
Status CharacterMovement::read_bits(bits::BitReader& r) {
    const Result<std::uint32_t> code = r.read_bits(3);
    if (!code) return Error{code.error()};
    const Result<bool> crouch = r.read_flag();
    if (!crouch) return Error{crouch.error()};
    const Result<bool> slide = r.read_flag();
    if (!slide) return Error{slide.error()};
    const Result<std::uint32_t> index = r.read_bits(6);
    if (!index) return Error{index.error()};
    d_.crouch_override = *crouch ? 1 : 0;
    d_.slide_override = *slide ? 1 : 0;
    // Three bits can hold 6 and 7, which no mode uses; they fall back to on_foot.
    const CharacterMode mode = mode_of_wire_code(static_cast<std::uint8_t>(*code)).value_or(CharacterMode::on_foot);
    // Sitting down needs a seat matrix, which these bits do not carry, so entering and leaving a
    // seat is left to ride and the full state. The crouch and slide overrides above still apply.
    if (mode == CharacterMode::seated || d_.riding) return {};
    d_.mode = mode;
    // Moving only on a difference keeps a state that is already playing from being entered again,
    // and the bound keeps out an index this graph does not have.
    if (d_.graph && *index != d_.graph->state() && *index < d_.graph->state_count()) {
        d_.graph->move_to_state(*index, 0.2f);
    }
    return {};
}

// Returns false and leaves the state untouched while riding, as position and yaw are not updated
// in a seat.
bool CharacterMovement::motion_state(MotionState& state) const {
    if (d_.riding) return false;
    state.position = d_.position;
    state.yaw = d_.yaw;
    state.pitch = 0.0f;
    state.roll = 0.0f;
    switch (d_.mode) {
        case CharacterMode::on_foot:
            // On foot the speeds along and across the heading are what count, so the world
            // velocity is put together from them; other living modes keep it in d_.velocity.
            state.velocity = forward_of(d_.yaw) * d_.forward_speed + right_of(d_.yaw) * d_.side_speed;
            break;
        case CharacterMode::dead: state.velocity = Vec3(0.0f); break;
        default: state.velocity = d_.velocity; break;
    }
    state.gravity = d_.mode == CharacterMode::airborne  ? 9.81f
                    : d_.mode == CharacterMode::leaping ? tuning_.jump_gravity
                                                        : 0.0f;
    return true;
}

// The inverse of motion_state. The current mode decides where the velocity goes, so the mode has
// to be up to date before this is called.
void CharacterMovement::set_motion_state(const MotionState& state) {
    if (d_.riding) return;
    d_.position = d_.prev_position = state.position;
    d_.yaw = d_.prev_yaw = state.yaw;
    if (d_.mode != CharacterMode::on_foot) {
        d_.velocity = state.velocity;
    } else {
        const Vec3 fwd = forward_of(d_.yaw);
        const Vec3 right = glm::cross(fwd, Vec3(0.0f, 1.0f, 0.0f));
        // At yaw 0 a velocity of (-1, 0, 3) gives forward 3, side 1 and pace about 3.16.
        d_.forward_speed = glm::dot(state.velocity, fwd);
        d_.side_speed = glm::dot(state.velocity, right);
        d_.pace = std::sqrt(d_.forward_speed * d_.forward_speed + d_.side_speed * d_.side_speed);
    }
}

void CharacterMovement::values(NamedValues& values) const {
    // Without a stamina limit no values are published, which also avoids dividing by zero below.
    if (!(tuning_.stamina > 0.0f)) return;
    values.set("stamina", d_.stamina_left);
    values.set("stamina_max", tuning_.stamina);
    // A fraction, while "stamina" is the amount: 2 left of 5 gives 0.4.
    values.set("stamina_left", d_.stamina_left / tuning_.stamina);
    values.set("winded", d_.winded ? 1.0f : 0.0f);
}

void CharacterMovement::take_events(std::vector<TickEvent>& events) {
    if (!d_.slide_started) return;
    // Clearing the flag makes one slide start give one event, however often this is called
    // afterwards.
    d_.slide_started = false;
    events.push_back(TickEvent{.name = net_state::NameInterner::intern("slide"),
                               .point = d_.position,
                               .direction = forward_of(d_.yaw),
                               .amount = d_.forward_speed});
}

void CharacterMovement::present(PresentContext& ctx) {
    if (!ctx.outputs || !ctx.state) return;
    std::vector<ModuleOutput>& out = *ctx.outputs;
    auto cue = [&](float volume, float range) {
        return SoundCue{.placed = 1, .point = d_.position, .volume = volume, .pitch = 1.0f, .range = range};
    };
    // 1. jump and land
    const bool leaping = d_.mode == CharacterMode::leaping;
    // store puts in the new value and hands back the one before, so each slot serves as the memory
    // of the last call.
    const float was_leaping = ctx.state->store(0, leaping ? 1.0f : 0.0f);
    if (leaping && was_leaping == 0.0f) {
        ModuleOutput::play_sound(out, "jump", cue(0.5f, 28.0f));
    } else if (d_.mode == CharacterMode::on_foot && was_leaping == 1.0f) {
        ModuleOutput::play_sound(out, "land", cue(0.7f, 28.0f));
    }
    // 2. falling down
    const bool tumbling = d_.mode == CharacterMode::tumbling;
    const float was_tumbling = ctx.state->store(1, tumbling ? 1.0f : 0.0f);
    const float was_dead = ctx.state->store(2, d_.dead ? 1.0f : 0.0f);
    // One sound covers a fall and a death that begin together.
    if ((tumbling && was_tumbling == 0.0f) || (d_.dead && was_dead == 0.0f)) {
        ModuleOutput::play_sound(out, "body_fall", cue(1.0f, 50.0f));
    }
    // the ground under the feet: colour and surface within 0.4 m of the terrain
    std::optional<grid::SurfaceSample> surface;
    if (ctx.ground) {
        const float terrain = world::ground_height(*ctx.ground, d_.position.x, d_.position.z);
        // Higher above the terrain, as on a bridge, surface stays empty, and steps and dust use
        // their defaults.
        if (terrain > -1000.0f && std::fabs(d_.position.y - terrain) <= 0.4f) {
            surface = ctx.ground->surface_at(d_.position.x, d_.position.z);
        }
    }
    auto dust = [&]() {
        if (!d_.slide_effect) return;
        Vec3 colour(0.62f);
        float k = 0.5f;
        if (surface) {
            colour = surface->colour;
            if (surface->surface) {
                const auto it = surface->surface->values.find("dust");
                // The surface's "dust" value with a floor of 0.5: 0.2 or a missing entry gives
                // 0.5, while 0.8 stays.
                k = std::max(it != surface->surface->values.end() ? it->second : 0.0f, 0.5f);
            } else {
                k = 1.0f;
            }
        }
        EffectSpawn spawn;
        spawn.transform = glm::rotate(glm::translate(Mat4(1.0f), d_.position + forward_of(d_.yaw) * 0.35f), d_.yaw,
                                      Vec3(0.0f, 1.0f, 0.0f));
        spawn.velocity = forward_of(d_.yaw) * d_.forward_speed;
        // With slide_from at 4 the ramp runs from 0.5 to 6, so a speed of 3.25 gives 0.5, which k
        // then scales.
        spawn.intensity = math::smoothstep(0.5f, 1.5f * tuning_.slide_from, d_.forward_speed) * k;
        spawn.tint = colour;
        ModuleOutput::keyed_effect(out, 0, d_.slide_effect, spawn);
        NamedEvents slides = ctx.named("slide");
        // The keyed effect is sent on every call during a slide, the burst only when a "slide"
        // event is there, and once even for several.
        if (slides.next()) ModuleOutput::burst_effect(out, d_.slide_effect, spawn);
    };
    // 3. sliding and footsteps
    if (d_.mode == CharacterMode::on_foot) {
        const float p = std::sqrt(d_.forward_speed * d_.forward_speed + d_.side_speed * d_.side_speed);
        if (d_.sliding) {
            // Louder with speed up to 0.8: at slide_from 4 a speed of 2 gives 0.4. The floor of 1
            // keeps a small slide_from from dividing by zero.
            ModuleOutput::hold_sound(out, 0, "slide_loop",
                                     cue(0.8f * std::min(p / std::max(tuning_.slide_from, 1.0f), 1.0f), 28.0f));
            dust();
        } else if (p > 0.4f) {
            const float s = math::smoothstep(2.0f, 5.0f, p);
            // Steps grow longer with speed: 0.75 up to speed 2, 1.1 at 3.5 and 1.45 from 5 on.
            const float stride = 0.7f * s + 0.75f;
            constexpr std::uint32_t walked_key = 0x80000000u;
            // Storing 0 is only the way to get the old distance out; the new one has to be stored
            // back below.
            const float before = ctx.state->store(walked_key, 0.0f);
            float walked = before + ctx.dt * p;
            bool step = false;
            if (walked >= stride) {
                // Keeps the remainder so that the rhythm does not drift: 0.8 walked at a stride of
                // 0.75 makes a step and carries 0.05 over.
                walked = std::fmod(walked, std::max(stride, 0.001f));
                step = true;
            }
            ctx.state->store(walked_key, walked);
            if (step) {
                const char* sound = "step_stone";
                if (surface && surface->surface) {
                    const std::string& name = surface->surface->name;
                    sound = name == "Granite" ? "step_stone" : (name == "Sand" || name == "DryLake") ? "step_sand" : "step_dirt";
                }
                ModuleOutput::play_sound(out, sound, cue(d_.crouching ? 0.12f : 0.45f * s + 0.35f, 28.0f));
            }
        }
    } else if (d_.sliding) {
        dust();
    }
}

}  // namespace korvale::content
