/*
 * Supplies the default answers of a module and folds the answers of an actor's modules into one.
 * The defaults are chosen to fit the folding: none is passed over by first answer, largest and
 * smallest, zero adds nothing to a sum, and false leaves an `any` undecided. A module therefore
 * overrides just the operations it has a say in. The functions in `modules` hold no state of their
 * own; each hands a small lambda to a helper template, and the choice of helper decides whether
 * later modules are still asked.
 */
#include "code/module_runtime.h"

#include "code/saved_part.h"

#include <algorithm>

namespace korvale {

void ModuleRuntime::tick(TickContext&) {}
void ModuleRuntime::nearby_solids(const std::vector<ActorContact>&) {}
std::optional<float> ModuleRuntime::mass() const {
    return std::nullopt;
}
std::optional<Vec3> ModuleRuntime::velocity() const {
    return std::nullopt;
}
float ModuleRuntime::top_speed() const {
    return 0.0f;
}
std::optional<float> ModuleRuntime::max_slope() const {
    return std::nullopt;
}
void ModuleRuntime::body_shape(std::vector<Solid>&) const {}
// False here is what sends `modules::hit_shapes` to the module's body shape, so a module with a
// body can be hit without overriding this.
bool ModuleRuntime::hit_shapes(std::vector<Solid>&) const {
    return false;
}
std::optional<Mat4> ModuleRuntime::transform(float) const {
    return std::nullopt;
}
std::optional<MotionSample> ModuleRuntime::motion(float) const {
    return std::nullopt;
}
void ModuleRuntime::draw(float, std::vector<DrawRecord>&) const {}
void ModuleRuntime::pose(float, Pose&) {}
std::optional<Mat4> ModuleRuntime::hold_transform(float) const {
    return std::nullopt;
}
bool ModuleRuntime::can_ride() const {
    return false;
}
bool ModuleRuntime::ride(const RideRecord*) {
    return false;
}
void ModuleRuntime::place_at(Vec3, float) {}
void ModuleRuntime::respawn_reset() {}
std::optional<SavedPart> ModuleRuntime::save() const {
    return std::nullopt;
}
Status ModuleRuntime::load(const nlohmann::json&) {
    return {};
}
// Unlike the other false defaults, this one is a veto: `modules::at_rest` needs true from every
// module, so a single module that keeps this default holds the whole actor awake.
bool ModuleRuntime::at_rest() const {
    return false;
}
std::optional<Vec3> ModuleRuntime::tow_point() const {
    return std::nullopt;
}
std::optional<Vec3> ModuleRuntime::kingpin() const {
    return std::nullopt;
}
Vec3 ModuleRuntime::tow_load() const {
    return Vec3(0.0f);
}
// Leaving the list untouched is how a module passes: `modules::seats` sees it still empty and asks
// the next module.
void ModuleRuntime::seats(std::vector<Seat>&) const {}
std::shared_ptr<const RiderPose> ModuleRuntime::rider_pose() const {
    return nullptr;
}
void ModuleRuntime::take_hits(std::vector<ModuleHit>&) {}
float ModuleRuntime::damage(const Damage&) {
    return 0.0f;
}
void ModuleRuntime::take_events(std::vector<TickEvent>&) {}
void ModuleRuntime::on_happening(const Happening&, std::vector<ScreenPopup>&) {}
void ModuleRuntime::take_consumed(std::vector<ItemCount>&) {}
std::optional<Mat4> ModuleRuntime::wield(float) const {
    return std::nullopt;
}
std::optional<Vec3> ModuleRuntime::aim_camera_point() const {
    return std::nullopt;
}
std::optional<Vec3> ModuleRuntime::aim_camera_pivot() const {
    return std::nullopt;
}
std::optional<Prompt> ModuleRuntime::prompt() const {
    return std::nullopt;
}
std::vector<ItemCount> ModuleRuntime::take_items(std::string_view) {
    return {};
}
bool ModuleRuntime::aim_settings(SoftLockSettings&) const {
    return false;
}
// Both this and `is_down` default to false, so an actor whose modules override neither is not
// alive and not down. One can't be derived by negating the other.
bool ModuleRuntime::alive() const {
    return false;
}
std::optional<TargetShape> ModuleRuntime::target_shape(float) const {
    return std::nullopt;
}
Vec2 ModuleRuntime::take_recoil() {
    return Vec2(0.0f);
}
bool ModuleRuntime::use_item(std::string_view) {
    return false;
}
bool ModuleRuntime::is_down() const {
    return false;
}
std::optional<Blast> ModuleRuntime::take_blast() {
    return std::nullopt;
}
void ModuleRuntime::values(NamedValues&) const {}
void ModuleRuntime::texts(Values&) const {}
void ModuleRuntime::present(PresentContext&) {}
std::optional<Aabb> ModuleRuntime::bounds() const {
    return std::nullopt;
}
void ModuleRuntime::reload_fields(const FactoryContext&) {}
void ModuleRuntime::write_state(net_state::NetWriter&) const {}
Status ModuleRuntime::read_state(net_state::NetReader&) {
    return {};
}
bool ModuleRuntime::moves_object() const {
    return false;
}
bool ModuleRuntime::is_vehicle() const {
    return false;
}
void ModuleRuntime::write_mover_state(net_state::NetWriter&) const {}
Status ModuleRuntime::read_mover_state(net_state::NetReader&) {
    return {};
}
void ModuleRuntime::host_velocity(Vec3) {}
std::optional<Vec3> ModuleRuntime::hitch_point() const {
    return std::nullopt;
}
float ModuleRuntime::speed_allowance(Vec3) const {
    return 0.0f;
}
bool ModuleRuntime::takes_happening(const TickEvent&) const {
    return false;
}
bool ModuleRuntime::motion_state(MotionState&) const {
    return false;
}
void ModuleRuntime::set_motion_state(const MotionState&) {}
bool ModuleRuntime::write_bits(bits::BitWriter&) const {
    return false;
}
Status ModuleRuntime::read_bits(bits::BitReader&) {
    return {};
}
std::uint8_t ModuleRuntime::appearance() const {
    return 0;
}
bool ModuleRuntime::plays_locally(std::string_view) const {
    return false;
}
// Kept apart from `Busy::idle`, so that a module with no opinion can be told from one that reports
// being idle.
Busy ModuleRuntime::busy() const {
    return Busy::no_answer;
}
void ModuleRuntime::take_shots(std::vector<ShotRecord>&) {}
std::optional<std::string> ModuleRuntime::take_action() {
    return std::nullopt;
}
void ModuleRuntime::take_refusals(std::vector<net_state::Word>&) {}

namespace modules {

// None differs from 0 here: modules answering none, 1200 and 300 give 1200, while a list with no
// answer at all gives none.
std::optional<float> mass(const ModuleList& list) {
    return largest(list, [](const ModuleRuntime& m) { return m.mass(); });
}

std::optional<Vec3> velocity(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.velocity(); });
}

// Starts from 0 and not from none, so an empty list gives 0 and a negative answer can't win: -3
// and -1 still give 0.
float top_speed(const ModuleList& list) {
    float best = 0.0f;
    for (const ActorModule& m : list) best = std::max(best, m.module->top_speed());
    return best;
}

// The most limited module decides: answers of 45 and 30 degrees give 30.
std::optional<float> max_slope(const ModuleList& list) {
    return smallest(list, [](const ModuleRuntime& m) { return m.max_slope(); });
}

// Appends to what the list already holds; nothing is cleared first.
void body_shapes(const ModuleList& list, std::vector<Solid>& shapes) {
    for (const ActorModule& m : list) m.module->body_shape(shapes);
}

void hit_shapes(const ModuleList& list, std::vector<Solid>& shapes) {
    for (const ActorModule& m : list) {
        // The fallback is decided per module, so one actor can mix posed hit shapes with plain
        // body shapes. It follows the returned flag and not the list: a module that answers true
        // without appending anything adds no shape.
        if (!m.module->hit_shapes(shapes)) m.module->body_shape(shapes);
    }
}

std::optional<Mat4> transform(const ModuleList& list, float fraction) {
    return first_answer(list, [fraction](const ModuleRuntime& m) { return m.transform(fraction); });
}

std::optional<MotionSample> motion(const ModuleList& list, float fraction) {
    return first_answer(list, [fraction](const ModuleRuntime& m) { return m.motion(fraction); });
}

std::optional<Mat4> hold_transform(const ModuleList& list, float fraction) {
    return first_answer(list, [fraction](const ModuleRuntime& m) { return m.hold_transform(fraction); });
}

bool can_ride(const ModuleList& list) {
    return any(list, [](const ModuleRuntime& m) { return m.can_ride(); });
}

// Every module must hear about the record, above all the nullptr that means leaving the seat.
// Stopping at the first true would leave later modules with their old riding state.
bool ride(const ModuleList& list, const RideRecord* record) {
    return any_of_every(list, [record](ModuleRuntime& m) { return m.ride(record); });
}

bool at_rest(const ModuleList& list) {
    return all(list, [](const ModuleRuntime& m) { return m.at_rest(); });
}

std::optional<Vec3> tow_point(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.tow_point(); });
}

std::optional<Vec3> kingpin(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.kingpin(); });
}

Vec3 tow_load(const ModuleList& list) {
    return sum(list, Vec3(0.0f), [](const ModuleRuntime& m) { return m.tow_load(); });
}

// Expects an empty list from the caller. The test looks at the whole list, so entries already in
// it would end the loop after the first module, whether or not that module added seats.
void seats(const ModuleList& list, std::vector<Seat>& seats) {
    for (const ActorModule& m : list) {
        m.module->seats(seats);
        if (!seats.empty()) return;
    }
}

std::shared_ptr<const RiderPose> rider_pose(const ModuleList& list) {
    // A null pointer tests false just as an empty optional does, so `first_answer` passes over
    // modules without a pose.
    return first_answer(list, [](const ModuleRuntime& m) { return m.rider_pose(); });
}

// Each module receives the full damage, not a share, and may change its state in answering. If two
// modules answer 30 and 5, the actor's harm is 35.
float damage(const ModuleList& list, const Damage& damage) {
    return sum(list, 0.0f, [&damage](ModuleRuntime& m) { return m.damage(damage); });
}

std::optional<Mat4> wield(const ModuleList& list, float fraction) {
    return first_answer(list, [fraction](const ModuleRuntime& m) { return m.wield(fraction); });
}

std::optional<Vec3> aim_camera_point(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.aim_camera_point(); });
}

std::optional<Vec3> aim_camera_pivot(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.aim_camera_pivot(); });
}

std::optional<Prompt> prompt(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.prompt(); });
}

// Asking stops at the first true, so no later module can overwrite the settings. A module that
// answers false must leave them unwritten, since nothing here restores them.
bool aim_settings(const ModuleList& list, SoftLockSettings& settings) {
    return any(list, [&settings](const ModuleRuntime& m) { return m.aim_settings(settings); });
}

bool alive(const ModuleList& list) {
    return any(list, [](const ModuleRuntime& m) { return m.alive(); });
}

std::optional<TargetShape> target_shape(const ModuleList& list, float fraction) {
    return first_answer(list, [fraction](const ModuleRuntime& m) { return m.target_shape(fraction); });
}

// Asking clears the kick in the modules, so call this once per use and keep the result. Kicks of
// (0, 2) and (1, 1) give (1, 3).
Vec2 take_recoil(const ModuleList& list) {
    return sum(list, Vec2(0.0f), [](ModuleRuntime& m) { return m.take_recoil(); });
}

// A module that accepts the word doesn't keep it from the others, so one use can take effect in
// several modules.
bool use_item(const ModuleList& list, std::string_view word) {
    return any_of_every(list, [word](ModuleRuntime& m) { return m.use_item(word); });
}

bool is_down(const ModuleList& list) {
    return any(list, [](const ModuleRuntime& m) { return m.is_down(); });
}

std::optional<Aabb> bounds(const ModuleList& list) {
    return first_answer(list, [](const ModuleRuntime& m) { return m.bounds(); });
}

// As with `aim_settings`, the first module that answers true is the one whose state stands; on
// false the caller's record holds no answer.
bool motion_state(const ModuleList& list, MotionState& state) {
    return any(list, [&state](const ModuleRuntime& m) { return m.motion_state(state); });
}

}  // namespace modules
}  // namespace korvale
