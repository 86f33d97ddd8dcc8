#pragma once
// Test doubles of the actor step, shared by the step tests, the determinism test and the benchmark.
//
// FakeModule: every answer scripted (`FakeModule::Script`), a state its tick changes from the
// controls and dt (a position moved by throttle and steer, a count of presses), state and mover-state
// codecs of that state, and a call log shared by all fakes of a world (a `Journal`) so tests can
// check the order of calls across actors. FakeAi: an AI behaviour that presses a scripted action on
// every drive. FakeMapScript: counts its ticks and turns the wind.
//
// StepWorld builds worlds by hand, without content: each actor gets a world object (name, NetId
// 10 + index) and one FakeModule named "Fake".

#include "code/content_code.h"
#include "code/module_runtime.h"
#include "code/outputs.h"
#include "code/seat.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "game/world/world.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::step_test {

// The calls the fakes of one world saw, in order: "{actor name}.{operation}".
using Journal = std::vector<std::string>;

class FakeModule final : public ModuleRuntime {
public:
    struct Script {
        std::optional<float> mass = {};
        std::optional<Vec3> velocity = {};
        std::optional<float> body_radius = {};  // a sphere body around the position
        bool hit_box = false;                   // hit shapes: a 1 m sphere above the position
        std::optional<Vec3> tow_point = {};
        std::optional<Vec3> kingpin = {};
        bool at_rest = false;
        Vec3 tow_load{0.0f};
        bool moves = false;
        bool down = false;
        float harm_per_amount = 0.0f;  // damage taken = amount x this
        float down_below = -1.0f;      // down once the health drops below this (health starts at 100)
        std::optional<Mat4> hold = {};
        std::vector<Seat> seats = {};
        bool rides = false;
        std::optional<Blast> blast = {};  // handed over once
        std::optional<TargetShape> target = {};
        Busy busy = Busy::no_answer;
        std::string plays_locally = {};  // the event name it shows itself
        // Handed over after every tick:
        std::vector<ModuleHit> deals = {};
        std::vector<ItemCount> uses = {};
        std::vector<ShotRecord> fires = {};
        std::optional<std::string> asks = {};
        std::vector<net_state::Word> refuses = {};
        std::vector<TickEvent> raises = {};
        Vec2 kicks{0.0f};
        float speed = 1.0f;  // m/s at full throttle
    };

    FakeModule(std::string name, Script script, std::shared_ptr<Journal> journal, Vec3 at = Vec3(0.0f))
        : script(std::move(script)), position(at), name_(std::move(name)), journal_(std::move(journal)) {}

    TypeId type_id() const override { return TypeId{18, 1}; }

    void tick(TickContext& ctx) override {
        log("tick");
        if (keep_seen) seen.push_back(ctx.controls);
        towed = ctx.towed;
        tow_point_seen = ctx.tow_point;
        tower_mass_seen = ctx.tower_mass;
        rider_controls = ctx.rider_controls;
        judged = ctx.shots_to_judge != nullptr;
        const auto first_shape = [](const grid::ActorSolids* shapes) -> std::optional<Vec3> {
            if (shapes == nullptr || shapes->solids.empty()) return std::nullopt;
            return shapes->solids.front().centre;
        };
        first_shape_seen = first_shape(ctx.actor_shapes);
        shots_seen = ctx.shots_to_judge != nullptr ? *ctx.shots_to_judge : std::vector<RewoundShot>{};
        shot_first_shapes.clear();
        for (RewoundShot& shot : shots_seen) {
            shot_first_shapes.push_back(first_shape(shot.shapes));
            shot.shapes = nullptr;  // the world's, for the tick only
        }
        slow_ticks += ctx.slow_tick_due ? 1 : 0;
        const float dt = ctx.dt;
        yaw += ctx.controls.steer * dt;
        const Vec3 heading(std::sin(yaw), 0.0f, std::cos(yaw));
        const float brake = 1.0f - std::min(ctx.controls.brake, 1.0f);
        position += heading * (ctx.controls.throttle * script.speed * dt * brake);
        presses += static_cast<int>(std::popcount(ctx.controls.pressed));
        one_shots += ctx.controls.sit + ctx.controls.interact + ctx.controls.take;
        pending_kick = script.kicks;
    }
    void nearby_solids(const std::vector<ActorContact>& contacts) override {
        log("nearby_solids");
        this->contacts = contacts;
    }

    std::optional<float> mass() const override { return script.mass; }
    std::optional<Vec3> velocity() const override { return script.velocity; }
    void body_shape(std::vector<Solid>& shapes) const override {
        if (script.body_radius) shapes.push_back(Solid::new_sphere(position, *script.body_radius));
    }
    bool hit_shapes(std::vector<Solid>& shapes) const override {
        if (!script.hit_box) return false;
        shapes.push_back(Solid::new_sphere(position + Vec3(0.0f, 1.0f, 0.0f), 1.0f));
        return true;
    }
    std::optional<Mat4> transform(float) const override {
        return glm::rotate(glm::translate(Mat4(1.0f), position), yaw, Vec3(0.0f, 1.0f, 0.0f));
    }
    std::optional<MotionSample> motion(float) const override {
        return MotionSample{.position = position, .heading = Vec3(std::sin(yaw), 0.0f, std::cos(yaw)), .speed = 0.0f};
    }
    std::optional<Mat4> hold_transform(float) const override { return script.hold; }
    bool can_ride() const override { return script.rides; }
    bool ride(const RideRecord* record) override {
        log(record != nullptr ? "ride" : "ride_off");
        return false;
    }
    void place_at(Vec3 point, float y) override {
        log("place_at");
        position = point;
        yaw = y;
    }
    void respawn_reset() override {
        log("respawn_reset");
        presses = 0;
    }
    std::optional<Vec3> tow_point() const override { return script.tow_point; }
    std::optional<Vec3> kingpin() const override { return script.kingpin; }
    bool at_rest() const override { return script.at_rest; }
    Vec3 tow_load() const override { return script.tow_load; }
    void seats(std::vector<Seat>& seats) const override { seats = script.seats; }
    void take_hits(std::vector<ModuleHit>& hits) override { hits.insert(hits.end(), script.deals.begin(), script.deals.end()); }
    float damage(const Damage& d) override {
        log("damage");
        const float harm = d.amount * script.harm_per_amount;
        health -= harm;
        return harm;
    }
    void take_events(std::vector<TickEvent>& events) override {
        events.insert(events.end(), script.raises.begin(), script.raises.end());
    }
    void take_consumed(std::vector<ItemCount>& consumed) override {
        consumed.insert(consumed.end(), script.uses.begin(), script.uses.end());
    }
    std::optional<TargetShape> target_shape(float) const override { return script.target; }
    Vec2 take_recoil() override { return std::exchange(pending_kick, Vec2(0.0f)); }
    bool is_down() const override { return script.down || health < script.down_below; }
    std::optional<Blast> take_blast() override { return std::exchange(script.blast, std::nullopt); }
    void write_state(net_state::NetWriter& w) const override {
        w.write_f32(position.x);
        w.write_f32(position.y);
        w.write_f32(position.z);
        w.write_f32(yaw);
        w.write_f32(health);
        w.write_u32(static_cast<std::uint32_t>(presses));
    }
    Status read_state(net_state::NetReader& r) override {
        for (float* f : {&position.x, &position.y, &position.z, &yaw, &health}) {
            Result<float> v = r.read_f32();
            if (!v.ok()) return Error{v.error()};
            *f = v.value();
        }
        Result<std::uint32_t> p = r.read_u32();
        if (!p.ok()) return Error{p.error()};
        presses = static_cast<int>(p.value());
        return {};
    }
    bool moves_object() const override { return script.moves; }
    void write_mover_state(net_state::NetWriter& w) const override {
        w.write_f32(position.x);
        w.write_f32(position.z);
    }
    Status read_mover_state(net_state::NetReader& r) override {
        Result<float> x = r.read_f32();
        if (!x.ok()) return Error{x.error()};
        Result<float> z = r.read_f32();
        if (!z.ok()) return Error{z.error()};
        position.x = x.value();
        position.z = z.value();
        return {};
    }
    bool plays_locally(std::string_view word) const override {
        return !script.plays_locally.empty() && word == script.plays_locally;
    }
    Busy busy() const override { return script.busy; }
    void take_shots(std::vector<ShotRecord>& shots) override { shots.insert(shots.end(), script.fires.begin(), script.fires.end()); }
    std::optional<std::string> take_action() override { return script.asks; }
    void take_refusals(std::vector<net_state::Word>& refusals) override {
        refusals.insert(refusals.end(), script.refuses.begin(), script.refuses.end());
    }

    Script script;
    Vec3 position{0.0f};
    float yaw = 0.0f;
    float health = 100.0f;
    int presses = 0;    // pressed-action bits seen
    int one_shots = 0;  // sit, interact and take flags seen
    std::vector<Controls> seen = {};  // every tick's controls while keep_seen is set
    bool keep_seen = true;
    std::vector<ActorContact> contacts = {};
    std::vector<std::optional<Controls>> rider_controls = {};
    bool towed = false;
    Vec3 tow_point_seen{0.0f};
    float tower_mass_seen = 0.0f;
    bool judged = false;
    std::optional<Vec3> first_shape_seen = {};  // the centre of the first actor shape the last tick saw
    std::vector<RewoundShot> shots_seen = {};   // the last tick's shots to judge, their shapes cleared
    std::vector<std::optional<Vec3>> shot_first_shapes = {};  // per shot: its shapes' first centre
    int slow_ticks = 0;

private:
    void log(const char* op) {
        if (journal_) journal_->push_back(name_ + "." + op);
    }

    std::string name_;
    std::shared_ptr<Journal> journal_;
    Vec2 pending_kick{0.0f};
};

// Presses the scripted action on every drive and counts its drives.
class FakeAi final : public AiBehaviour {
public:
    explicit FakeAi(std::string press) : press_(std::move(press)) {}
    Controls drive(const MotionSample&, AiContext&, const ClassFields&) override {
        ++drives;
        Controls c;
        c.pressed = controls::action_bit(press_);
        c.throttle = 1.0f;
        return c;
    }
    std::string status() const override { return "pressing"; }
    std::optional<CatchUp> skip(const MotionSample&, AiContext&, const ClassFields&, float) override {
        return std::nullopt;
    }
    int drives = 0;

private:
    std::string press_;
};

// An AI behaviour whose every answer is scripted, with a log of its calls that outlives it.
class ScriptedAi final : public AiBehaviour {
public:
    struct Script {
        Controls controls = {};                 // what every drive answers
        std::optional<std::string> leader = {};
        bool may_sleep = true;
        std::optional<CatchUp> skip = {};       // what every catch-up answers
    };
    struct Call {
        std::string what = {};  // "drive" or "skip"
        float slept = 0.0f;     // skip only
        double clock = 0.0;
        float dt = 0.0f;
        std::vector<AiEvent> events = {};
        std::vector<std::string> others = {};  // the names of the others
        std::optional<Vec3> nearest_player = {};
        std::string self = {};
    };
    using Log = std::vector<Call>;

    ScriptedAi(Script script, std::shared_ptr<Log> log) : script(std::move(script)), log_(std::move(log)) {}
    Controls drive(const MotionSample&, AiContext& ctx, const ClassFields&) override {
        note("drive", 0.0f, ctx);
        return script.controls;
    }
    std::string status() const override { return "scripted"; }
    std::optional<std::string> leader(const ClassFields&) const override { return script.leader; }
    bool may_sleep() const override { return script.may_sleep; }
    std::optional<CatchUp> skip(const MotionSample&, AiContext& ctx, const ClassFields&, float slept) override {
        note("skip", slept, ctx);
        return script.skip;
    }

    Script script;

private:
    void note(const char* what, float slept, const AiContext& ctx) {
        if (!log_) return;
        Call call{.what = what, .slept = slept, .clock = ctx.clock, .dt = ctx.dt, .events = ctx.events,
                  .others = {}, .nearest_player = ctx.nearest_player, .self = ctx.self.name};
        for (const ActorView& view : ctx.others) call.others.push_back(view.name);
        log_->push_back(std::move(call));
    }

    std::shared_ptr<Log> log_;
};

// Counts its ticks, keeps the last step it saw and turns the wind by dt a tick.
class FakeMapScript final : public MapScript {
public:
    explicit FakeMapScript(int* ticks) : ticks_(ticks) {}
    void tick(const MapScriptTick& step, SharedValues& shared) override {
        ++*ticks_;
        shared.wind_heading += step.dt;
        shared.set_number("seed", static_cast<float>(step.seed));
    }

private:
    int* ticks_;
};

struct StepWorld {
    World world;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();

    explicit StepWorld(bool client_copy = false) {
        if (client_copy) world.role = WorldRole::local_copy;
    }

    // An actor on a new world object named `name` at `at`, with one FakeModule.
    ActorHandle add(const std::string& name, FakeModule::Script script = {}, Vec3 at = Vec3(0.0f)) {
        WorldObject object;
        object.name = name;
        object.class_name = "Fake";
        object.net_id = static_cast<net_state::NetId>(10 + world.objects.size());
        object.placement = glm::translate(Mat4(1.0f), at);
        world.objects.push_back(std::move(object));
        Actor actor;
        actor.object = static_cast<std::uint32_t>(world.objects.size() - 1);
        actor.modules.push_back(
            ActorModule{.name = "Fake", .module = std::make_unique<FakeModule>(name, std::move(script), journal, at)});
        world.first_runtime_object = world.objects.size();
        return world.actors.push(std::move(actor));
    }

    Actor& actor(ActorHandle h) { return world.actors.actors()[h.index]; }
    FakeModule& fake(ActorHandle h, std::size_t module = 0) {
        return static_cast<FakeModule&>(*actor(h).modules[module].module);
    }

    // A player driving the actor; ids count from 0.
    std::uint32_t add_player(ActorHandle h, bool welcomed = false) {
        const std::uint32_t id = static_cast<std::uint32_t>(world.players.size());
        Player p;
        p.name = "player" + std::to_string(id);
        p.actor = h;
        p.welcomed = welcomed;
        world.players.emplace(id, std::move(p));
        actor(h).driver = PlayerDriver{.controller = "Walker", .player_id = id};
        return id;
    }

    // Seats the rider in the vehicle's seat as a finished boarding (driver's seat: the driver moves).
    void seat(ActorHandle rider, ActorHandle vehicle, std::uint32_t seat_index, Seat seat_copy = {}) {
        Actor& r = actor(rider);
        r.seat = SeatState{.seat = std::move(seat_copy), .vehicle = vehicle, .seat_index = seat_index,
                           .ride_stage = ride_stage::seated};
        actor(vehicle).set_seat_occupant(seat_index, rider);
        if (seat_index == 0) {
            actor(vehicle).driver = std::move(r.driver);
            r.driver = std::monostate{};
        }
    }

    void add_ai(ActorHandle h, const std::string& press) {
        actor(h).driver = AiDriver{.name = "Bot", .kind = "Fake",
                                   .behaviour = std::make_unique<FakeAi>(press)};
    }

    // An AI driver running a scripted behaviour; its calls go to the returned log.
    std::shared_ptr<ScriptedAi::Log> add_scripted_ai(ActorHandle h, ScriptedAi::Script script = {}) {
        auto log = std::make_shared<ScriptedAi::Log>();
        actor(h).driver = AiDriver{.name = "Bot", .kind = "Scripted",
                                   .behaviour = std::make_unique<ScriptedAi>(std::move(script), log)};
        return log;
    }
    ScriptedAi& scripted(ActorHandle h) {
        return static_cast<ScriptedAi&>(*std::get<AiDriver>(actor(h).driver).behaviour);
    }

    Controls& pending(std::uint32_t player) {
        std::optional<Controls>& c = world.players.at(player).pending_input.controls;
        if (!c) c = Controls{};
        return *c;
    }
};

}  // namespace korvale::step_test
