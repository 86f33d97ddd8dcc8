// Reach: what an actor can carry or take from where it stands, taking a lying item, and the nearest
// thing it can act on (the interface shows it as the interact prompt).

#include "code/clip_root_point.h"
#include "game/world/world.h"

#include <cmath>

namespace korvale {

namespace {

constexpr float default_item_reach = 2.0f;  // m, for an actor whose object names no reach
constexpr float reach_height = 2.0f;        // m of height difference still within reach
constexpr float talk_range = 2.5f;          // m, strict
constexpr float vehicle_range = 7.5f;       // m, inclusive: vehicles whose seats are looked at
constexpr float seat_range = 3.5f;          // m, strict
constexpr float prompt_range = 2.0f;        // m, strict

Vec3 object_centre(const WorldObject& object) {
    const Vec3 local = (object.bounds_min + object.bounds_max) * 0.5f;
    return Vec3(object.placement * glm::vec4(local, 1.0f));
}

float horizontal_distance(Vec3 a, Vec3 b) { return std::hypot(b.x - a.x, b.z - a.z); }

Mat4 placement_of(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].placement : Mat4(1.0f);
}

Vec3 position_at(const World& world, const Actor& actor, float alpha) {
    return Actor::motion(actor.modules, alpha, placement_of(world, actor)).position;
}

float item_reach(const World& world, const Actor& actor) {
    if (actor.object >= world.objects.size()) return default_item_reach;
    const std::optional<FieldValues>& fields = world.objects[actor.object].inventory_fields;
    if (!fields) return default_item_reach;
    const PropValue* reach = fields->find_value("reach");
    return reach != nullptr && reach->is_number() ? reach->as_number() : default_item_reach;
}

}  // namespace

std::optional<float> carry::in_reach(const World& world, std::size_t object_index, Vec3 position) {
    if (object_index >= world.objects.size()) return std::nullopt;
    const WorldObject& object = world.objects[object_index];
    if (!object.carry || object.gone) return std::nullopt;
    for (const Actor& actor : world.actors.actors()) {
        if (actor.carried && actor.carried->object == object_index) return std::nullopt;
    }
    const Vec3 c = object_centre(object);
    const float d = horizontal_distance(position, c);
    if (!(d < object.carry->reach) || !(std::abs(c.y - position.y) < reach_height)) return std::nullopt;
    return d;
}

std::optional<float> items::in_reach(const World& world, std::uint32_t actor_index, std::size_t object_index) {
    const std::vector<Actor>& list = world.actors.actors();
    if (actor_index >= list.size() || object_index >= world.objects.size()) return std::nullopt;
    const Actor& actor = list[actor_index];
    const WorldObject& object = world.objects[object_index];
    if (!actor.inventory || !object.item_stack || object.gone) return std::nullopt;
    const Vec3 p = position_at(world, actor, 1.0f);
    const Vec3 c = object_centre(object);
    const float d = horizontal_distance(p, c);
    if (!(d < item_reach(world, actor)) || !(std::abs(c.y - p.y) < reach_height)) return std::nullopt;
    return d;
}

bool World::can_take(std::uint32_t actor_index, std::uint64_t object_index) const {
    return items::in_reach(*this, actor_index, static_cast<std::size_t>(object_index)).has_value();
}

bool World::take_item(std::uint32_t actor_index, std::uint64_t object_index) {
    std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size() || object_index >= objects.size()) return false;
    Actor& actor = list[actor_index];
    WorldObject& object = objects[object_index];
    if (!actor.inventory || !object.item_stack) return false;
    const std::uint32_t before = object.item_stack->count;
    std::optional<ItemStack> left = Inventory::add_stack(*actor.inventory, *item_catalogue, *object.item_stack);
    if (!left) {
        object.gone = true;  // keeps its stack, so a later drop may reuse the slot
        return true;
    }
    const bool took = left->count < before;
    object.item_stack = std::move(*left);
    return took;
}

std::optional<InteractTarget> World::nearest_target(std::uint32_t actor_index, std::uint32_t generation) const {
    const Actor* self = actors.get(ActorHandle{actor_index, generation});
    if (self == nullptr) return std::nullopt;
    const float alpha = step_fraction;
    const Vec3 p = position_at(*this, *self, alpha);
    const std::vector<Actor>& list = actors.actors();
    const auto other = [&](const Actor& a) { return !a.gone && a.index != actor_index && !a.seat; };

    std::optional<interact::Talk> talk;
    for (const Actor& a : list) {
        if (!other(a) || !std::holds_alternative<AiDriver>(a.driver)) continue;
        const float d = glm::length(position_at(*this, a, alpha) - p);
        if (d < talk_range && (!talk || d < talk->distance))
            talk = interact::Talk{.actor = {a.index, a.generation}, .distance = d};
    }

    std::optional<interact::Board> board;
    if (modules::can_ride(self->modules)) {
        for (const Actor& a : list) {
            if (!other(a) || !(glm::length(position_at(*this, a, alpha) - p) <= vehicle_range)) continue;
            const std::vector<Seat> seats = a.seats();
            for (std::size_t s = 0; s < seats.size(); ++s) {
                const Vec3 root = code::clip_root_point(seats[s]).value_or(Vec3(0.0f));
                const Vec3 point = Vec3(actor_matrix(a.index, seats[s].joint, 1.0f) * glm::vec4(root, 1.0f));
                const float d = glm::length(point - p);
                if (!(d < seat_range) || !seat_is_free(a.index, s)) continue;
                if (!board || d < board->distance) {
                    board = interact::Board{
                        .seat = seats[s], .vehicle = {a.index, a.generation}, .seat_index = s, .distance = d};
                }
            }
        }
    }

    std::optional<interact::Prompt> prompt;
    for (const Actor& a : list) {
        if (!other(a)) continue;
        const std::optional<Prompt> offered = modules::prompt(a.modules);
        if (!offered) continue;
        const float d = glm::length(offered->point - p);
        if (d < prompt_range && (!prompt || d < prompt->distance))
            prompt = interact::Prompt{.actor = {a.index, a.generation}, .distance = d};
    }

    // Talk, then board, then prompt: a later kind wins only when strictly nearer.
    std::optional<InteractTarget> best;
    float best_distance = 0.0f;
    const auto offer = [&](const auto& candidate) {
        if (candidate && (!best || candidate->distance < best_distance)) {
            best = *candidate;
            best_distance = candidate->distance;
        }
    };
    offer(talk);
    offer(board);
    offer(prompt);
    return best;
}

}  // namespace korvale
