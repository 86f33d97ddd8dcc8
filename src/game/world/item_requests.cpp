// Item requests: the players' moves, drops, uses and takes of inventory stacks; dropping and taking in
// the world; the items actors look through or hold out, and their check at the end of the phase.

#include "assets/class_asset.h"
#include "game/world/step_local.h"
#include "grid/solid_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace korvale {

namespace {

constexpr float no_ground = -1000.0f;
constexpr float drop_distance = 0.9f;  // m ahead of the dropper
constexpr std::size_t max_slot_path_print = 64;  // bytes of a client's slot path printed

// A slot path a client sent, safe to print: control bytes become '?', at most 64 bytes.
std::string printable_path(std::string_view path) {
    std::string out(path.substr(0, max_slot_path_print));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

void move_request(World& world, Actor& actor, const items::Move& move) {
    if (!actor.inventory) return;
    const std::optional<SlotError> error =
        Inventory::move_stack(actor.inventory->slots, *world.item_catalogue, move.from, move.to);
    if (error && world.makes_player_0()) {
        std::fprintf(stderr, "inventory: %s to %s: %s\n", printable_path(move.from).c_str(),
                     printable_path(move.to).c_str(), std::string(slot_error_name(*error)).c_str());
    }
}

void drop_request(World& world, ActorHandle handle, const items::Drop& drop) {
    Actor* actor = world.actors.get(handle);
    if (!actor->inventory) return;
    const std::optional<ResolvedSlotPath> path =
        Inventory::resolve_path(actor->inventory->slots, *world.item_catalogue, drop.path);
    if (!path) return;
    std::optional<ItemStack>* slot = Inventory::follow_path_mut(actor->inventory->slots, *path);
    if (slot == nullptr || !*slot) return;
    ItemStack stack = std::move(**slot);
    slot->reset();
    const Mat4 at = items::drop_transform(world, Actor::motion(actor->modules, 1.0f,
                                                               world.objects[actor->object].placement));
    ++world.drop_counter;
    const auto [dropped, index] = world.drop_item(stack, at);
    actor = world.actors.get(handle);
    if (dropped) {
        WorldObject& object = world.objects[index];
        object.placement = object.placement * glm::translate(Mat4(1.0f), Vec3(0.0f, -object.bounds_min.y, 0.0f));
        return;
    }
    // The slot was emptied just now, so the stack goes straight back into it and nothing is lost.
    if (std::optional<ItemStack>* again = Inventory::follow_path_mut(actor->inventory->slots, *path)) {
        if (!*again) *again = std::move(stack);
    }
}

void use_request(World& world, Actor& actor, const items::Use& use) {
    if (!actor.inventory) return;
    const ItemCatalogue& catalogue = *world.item_catalogue;
    const std::optional<std::string> p = Inventory::expand_quick_path(actor.inventory->slots, catalogue, use.path);
    if (!p) return;
    const ItemStack* stack = Inventory::stack_at(actor.inventory->slots, catalogue, *p);
    const ItemClass* item = stack == nullptr ? nullptr : catalogue.find_item(stack->item);
    if (item == nullptr) return;
    if (item->view_fov > 0.0f || !item->hold_screen.empty()) {
        const auto at_path = [&](const HeldOutItem& h) { return h.path == *p; };
        const bool in_use = (actor.held_item && actor.held_item->path == *p) ||
                            std::any_of(actor.held_out.begin(), actor.held_out.end(), at_path);
        actor.held_item.reset();
        std::erase_if(actor.held_out, at_path);
        if (in_use || actor.seat) return;
        const std::uint32_t hands = item->view_fov > 0.0f ? 2u : std::min(item->hands, 2u);
        const auto hands_held = [&] {
            std::uint32_t sum = 0;
            for (const HeldOutItem& h : actor.held_out) sum += h.hands;
            return sum;
        };
        while (!actor.held_out.empty() && hands_held() + hands > 2) actor.held_out.erase(actor.held_out.begin());
        if (item->view_fov > 0.0f) {
            actor.held_item = HeldItem::from_item(*item, *p);
        } else {
            actor.held_out.push_back(
                HeldOutItem{.item = item->name, .path = *p, .hold_screen = item->hold_screen, .hands = hands});
        }
        return;
    }
    if (item->use.empty()) return;
    const bool used = modules::use_item(actor.modules, item->use);
    if (!used || !item->consumed) return;
    const std::optional<ResolvedSlotPath> path = Inventory::resolve_path(actor.inventory->slots, catalogue, *p);
    if (!path) return;
    std::optional<ItemStack>* slot = Inventory::follow_path_mut(actor.inventory->slots, *path);
    if (slot == nullptr || !*slot) return;
    if ((*slot)->count > 1)
        --(*slot)->count;
    else
        slot->reset();
}

// "{item}#{n}", n the number of world objects, or the next number up that no object still in the
// world bears: a drop into a reused slot would otherwise take the name of a later, appended one.
std::string unused_drop_name(const World& world, std::string_view item) {
    std::set<std::string, std::less<>> taken;
    for (const WorldObject& object : world.objects) {
        if (!object.gone) taken.insert(object.name);
    }
    for (std::size_t n = world.objects.size();; ++n) {
        std::string name = fmt::format("{}#{}", item, n);
        if (!taken.contains(name)) return name;
    }
}

bool still_held(const World& world, const Actor& actor, const std::string& path, const std::string& item) {
    if (actor.seat || !actor.inventory) return false;
    const ItemStack* stack = Inventory::stack_at(actor.inventory->slots, *world.item_catalogue, path);
    return stack != nullptr && stack->item == item;
}

}  // namespace

Mat4 items::drop_transform(const World& world, const MotionSample& m) {
    const float n = static_cast<float>(world.drop_counter);
    const float turn = 0.6f * std::sin(2.4f * n);
    const Vec3 r(m.heading.x * std::cos(turn) + m.heading.z * std::sin(turn), m.heading.y,
                 -m.heading.x * std::sin(turn) + m.heading.z * std::cos(turn));
    Vec3 point = m.position + drop_distance * r;
    float height = m.position.y;
    if (world.ground) {
        const Vec3 probe = point + Vec3(0.0f, 1.0f, 0.0f);
        const grid::GroundHit hit = grid::SolidSet::all(*world.ground, world.solids, &world.solid_grid)
                                        .near(point, 0.5f)
                                        .ground_below(probe, 0.0f);
        const float terrain = world::ground_height(*world.ground, point.x, point.z);
        if (hit.hit && hit.height >= probe.y - 3.0f)
            height = hit.height;
        else if (terrain > no_ground)
            height = terrain;
    }
    point.y = height;
    const float yaw = std::atan2(m.heading.x, m.heading.z) + 0.7f + 1.3f * n;
    return glm::rotate(glm::translate(Mat4(1.0f), point), yaw, Vec3(0.0f, 1.0f, 0.0f));
}

std::pair<bool, std::size_t> World::drop_item(ItemStack stack, const Mat4& placement) {
    MapObject object = MapObject::make();
    object.name = unused_drop_name(*this, stack.item);
    object.class_name = stack.item;
    const auto print = [&](const std::string& problem) {
        std::fprintf(stderr, "dropping %s: %s\n", stack.item.c_str(), problem.c_str());
    };
    Result<ResolvedClass> resolved = assets::resolve_object(content.classes, object, catalogue());
    if (!resolved.ok()) {
        print(resolved.error());
        return {false, 0};
    }
    std::vector<Solid> scratch_solids;  // a lying item adds no static collider
    std::vector<std::string> problems;
    WorldObject built =
        WorldObject::from_class(*this, object, *resolved, scratch_solids, problems, code_registry(), catalogue());
    for (const std::string& problem : problems) print(problem);
    built.item_stack = std::move(stack);
    built.placement = placement;
    built.net_id = next_runtime_net_id++;
    for (std::size_t i = first_runtime_object; i < objects.size(); ++i) {
        if (objects[i].gone && objects[i].item_stack) {
            objects[i] = std::move(built);
            return {true, i};
        }
    }
    objects.push_back(std::move(built));
    return {true, objects.size() - 1};
}

void step::item_requests(World& world) {
    if (!world.is_copy()) {
        for (const auto& [player_id, input] : world.taken_inputs) {
            for (const items::ItemRequest& request : input.item_requests) {
                const std::optional<ActorHandle> h = World::find_player_actor(world.actors, player_id);
                Actor* actor = h ? world.actors.get(*h) : nullptr;
                if (actor == nullptr) continue;
                if (const auto* move = std::get_if<items::Move>(&request)) {
                    move_request(world, *actor, *move);
                } else if (const auto* drop = std::get_if<items::Drop>(&request)) {
                    drop_request(world, *h, *drop);
                } else if (const auto* use = std::get_if<items::Use>(&request)) {
                    use_request(world, *actor, *use);
                } else if (const auto* take = std::get_if<items::Take>(&request)) {
                    if (world.can_take(h->index, take->object)) world.take_item(h->index, take->object);
                }
            }
        }
    }
    for (Actor& actor : world.actors.actors()) {
        if (actor.held_item && !still_held(world, actor, actor.held_item->path, actor.held_item->item))
            actor.held_item.reset();
        std::erase_if(actor.held_out,
                      [&](const HeldOutItem& h) { return !still_held(world, actor, h.path, h.item); });
    }
    world.update_wielded_meshes();
}

}  // namespace korvale
