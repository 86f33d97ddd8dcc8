// The interface's presenter: the HUD's values, the hover, interact, take and lock prompts, the listed
// screens, name tags and quest marks, and what the scripts copy of the player, out of the world copy.

#include "game/play/ui_presenter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assets/class_asset.h"
#include "code/clip_root_point.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "game/world/world.h"
#include "ui/edit/edit.h"
#include "ui/runtime/runtime.h"

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

namespace korvale::play {

namespace {

// A ray of the aim: origin and unit direction, world space.
struct AimRay {
    Vec3 origin{0.0f};
    Vec3 direction{0.0f, 0.0f, -1.0f};
};

// The aim ray: through the mouse position (window pixels) while the cursor is free, else through the
// middle of the game view; unprojected from depth 0 towards depth 1 through the inverse of the
// source's view-projection. None when it has no direction, or the free cursor has no position.
std::optional<AimRay> aim_ray(const UiFrameSource& source, std::optional<std::array<float, 2>> mouse, bool cursor_free) {
    float u = 0.0f, v = 0.0f;
    if (cursor_free) {
        if (!mouse) return std::nullopt;
        u = (*mouse)[0] / static_cast<float>(std::max<std::uint32_t>(source.window_size[0], 1));
        v = (*mouse)[1] / static_cast<float>(std::max<std::uint32_t>(source.window_size[1], 1));
    } else {
        u = (source.view_rect[0] + source.view_rect[2]) * 0.5f;
        v = (source.view_rect[1] + source.view_rect[3]) * 0.5f;
    }
    const glm::mat4 inv = glm::inverse(glm::make_mat4(source.view_projection.data()));
    const glm::vec4 p0 = inv * glm::vec4(2 * u - 1, 1 - 2 * v, 0.0f, 1.0f);
    const glm::vec4 p1 = inv * glm::vec4(2 * u - 1, 1 - 2 * v, 1.0f, 1.0f);
    const Vec3 a = Vec3(p0) / p0.w, b = Vec3(p1) / p1.w;
    const float len = glm::length(b - a);
    if (!(len > 0.0f) || !std::isfinite(len) || !std::isfinite(a.x + a.y + a.z)) return std::nullopt;
    return AimRay{a, (b - a) / len};
}

std::optional<std::array<float, 2>> cursor_of(const Input& input) {
    if (!input.cursor) return std::nullopt;
    return std::array<float, 2>{input.cursor->x, input.cursor->y};
}

// How far the aim reaches along a ray: 60 m, cut short by the static solids near its middle.
float aim_reach(const World& world, const AimRay& ray) {
    constexpr float reach = 60.0f;
    std::vector<std::uint32_t> near;
    if (world.solid_grid.spheres.size() == world.solids.size()) {
        world.solid_grid.solids_near(ray.origin + ray.direction * (reach * 0.5f), reach * 0.5f, near);
    } else {
        for (std::uint32_t i = 0; i < world.solids.size(); ++i) near.push_back(i);
    }
    float t = 1.0f;
    for (const std::uint32_t i : near) {
        if (i >= world.solids.size()) continue;
        const RayHit hit = world.solids[i].raycast(ray.origin, ray.direction, reach, false);
        if (hit.hit) t = std::min(t, hit.distance / reach);
    }
    return reach * t;
}

// The item lying in the world that the ray meets first within `reach` (its box grown by 0.12 m); of
// equal distances the earlier object.
std::optional<std::size_t> hovered_item(const World& world, const AimRay& ray, float reach) {
    constexpr float grow = 0.12f;
    std::optional<std::pair<float, std::size_t>> best;
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        const WorldObject& o = world.objects[i];
        if (o.gone || !o.item_stack) continue;
        const glm::mat4 inv = glm::inverse(o.placement);
        // The direction keeps its length through the inverse, so entry distances stay in metres.
        const Vec3 origin = Vec3(inv * glm::vec4(ray.origin, 1.0f));
        const Vec3 direction = Vec3(inv * glm::vec4(ray.direction, 0.0f));
        const std::optional<float> entry =
            items::ray_box(origin, direction, o.bounds_min - Vec3(grow), o.bounds_max + Vec3(grow));
        if (!entry || !(*entry <= reach)) continue;
        if (!best || *entry < best->first) best = std::pair{*entry, i};
    }
    if (!best) return std::nullopt;
    return best->second;
}

// The lying item under the aim of a player on foot.
std::optional<std::size_t> hovered_object(const World& world, const Actor* actor, const UiFrameInputs& in) {
    if (!actor || actor->seat) return std::nullopt;
    const std::optional<AimRay> ray = aim_ray(in.frame_source, cursor_of(in.input), in.cursor_free);
    if (!ray) return std::nullopt;
    return hovered_item(world, *ray, aim_reach(world, *ray));
}

// Compass heading of a facing direction: 0 north (-Z), 90 east (+X), in 0..360.
float heading_degrees(Vec3 f) {
    float h = std::atan2(f.x, -f.z) * 180.0f / std::numbers::pi_v<float>;
    h = std::fmod(h, 360.0f);
    if (h < 0) h += 360.0f;
    if (h >= 360.0f) h = 0.0f;
    return h;
}

// The values a module list publishes.
NamedValues published_by(const ModuleList& modules) {
    NamedValues v;
    modules::every(modules, [&](const ModuleRuntime& m) { m.values(v); });
    return v;
}

float published(const Actor& a, std::string_view name, float fallback) {
    const NamedValues v = published_by(a.modules);
    const auto it = v.find(name);
    return it == v.end() ? fallback : it->second;
}

void publish(const ModuleList& modules, Values& out) {
    for (const auto& [name, value] : published_by(modules)) out.set_number(name, value);
    modules::every(modules, [&](const ModuleRuntime& m) { m.texts(out); });
}

// The four hover values of the item under the aim.
void hover_values(const World& world, const Actor& actor, std::size_t object,
                  const std::optional<std::pair<std::size_t, float>>& too_far, Values& v) {
    if (object >= world.objects.size()) return;
    const WorldObject& o = world.objects[object];
    if (!o.item_stack) return;
    const ItemStack& stack = *o.item_stack;
    const ItemClass* cls = world.item_catalogue ? world.item_catalogue->find_item(stack.item) : nullptr;
    std::string name = cls ? (cls->label.empty() ? cls->name : cls->label) : stack.item;
    if (stack.count >= 2) name += " x" + std::to_string(stack.count);
    const glm::vec4 top{(o.bounds_min.x + o.bounds_max.x) * 0.5f, o.bounds_max.y, (o.bounds_min.z + o.bounds_max.z) * 0.5f,
                        1.0f};
    v.set_point("hover", Vec3(o.placement * top) + Vec3{0.0f, 0.25f, 0.0f});
    v.set_text("hover_name", edit::upper(name));
    v.set_number("hover_near", world.can_take(actor.index, object) ? 1.0f : 0.0f);
    v.set_number("too_far", too_far && too_far->first == object ? too_far->second : 0.0f);
}

// The interact prompt: where it belongs and what is acted on.
void interact_values(const World& world, const InteractTarget& target, Values& v) {
    std::optional<std::pair<Vec3, std::string>> prompt;
    if (const auto* talk = std::get_if<interact::Talk>(&target)) {
        if (const Actor* a = world.actors.get(talk->actor))
            prompt = std::pair{world.actor_motion(*a).position + Vec3{0.0f, 2.1f, 0.0f}, std::string("talk")};
    } else if (const auto* board = std::get_if<interact::Board>(&target)) {
        const Vec3 root = code::clip_root_point(board->seat).value_or(Vec3{0.0f});
        const Mat4 joint = world.actor_matrix(board->vehicle.index, board->seat.joint, world.step_fraction);
        prompt = std::pair{Vec3(joint * glm::vec4(root, 1.0f)) + Vec3{0.0f, 0.6f, 0.0f}, board->seat.name};
    } else if (const auto* offer = std::get_if<interact::Prompt>(&target)) {
        if (const Actor* a = world.actors.get(offer->actor))
            if (const std::optional<Prompt> p = modules::prompt(a->modules)) prompt = std::pair{p->point, p->text};
    }
    if (!prompt) return;
    v.set_point("interact", prompt->first);
    v.set_text("interact_name", edit::upper(prompt->second));
}

// The take key's prompt over what it carries or would carry, so that a put-down shows.
void take_values(const World& world, const Actor& actor, Values& v) {
    const std::optional<TakePrompt> take = world.take_prompt(actor.index);
    if (!take) return;
    v.set_point("take", take->point + Vec3{0.0f, 0.25f, 0.0f});
    v.set_text("take_name", take->put_down ? "PUT DOWN" : "CARRY");
}

float stack_weight(const ItemStack& stack, const ItemCatalogue& catalogue) {
    const ItemClass* c = catalogue.find_item(stack.item);
    float w = (c ? c->weight : 0.0f) * static_cast<float>(stack.count);
    for (const std::optional<ItemStack>& held : stack.holds)
        if (held) w += stack_weight(*held, catalogue);
    return w;
}

// Money, weight and quickslots of the player's inventory.
void inventory_values(const Inventory& inventory, const ItemCatalogue& cat, Values& v) {
    float money = 0.0f;
    Inventory::walk_slots(inventory.slots, cat, [&](const std::string&, const ItemStack& s, const ItemClass& c) {
        if (c.purse > 0.0f) money += s.money;
    });
    float weight = 0.0f;
    for (const InventorySlot& slot : inventory.slots)
        if (slot.stack) weight += stack_weight(*slot.stack, cat);
    v.set_number("money", money);
    v.set_number("weight", weight);
    v.set_number("quickslots", static_cast<float>(Inventory::quickslot_paths(inventory.slots, cat).size()));
}

// The six point values of a lock: the centre and the half sizes across and up.
void set_lock_point(Values& v, Vec3 c, Vec3 h) {
    v.set_point("lock", c);
    v.set_number("lock_x", c.x);
    v.set_number("lock_y", c.y);
    v.set_number("lock_z", c.z);
    const float across = std::isnan(h.x) ? h.z : std::isnan(h.z) ? h.x : std::max(h.x, h.z);
    v.set_number("lock_half_w", across);
    v.set_number("lock_half_h", h.y);
}

// The values of a soft lock on a target that still has a shape.
void soft_lock_values(const World& world, const Player& player, const SoftLock& lock, Values& v) {
    const Actor* target = world.actors.get(lock.target);
    if (!target) return;
    std::optional<TargetShape> shape = modules::target_shape(target->modules, world.step_fraction);
    if (!shape && target->index < world.actor_solids.bounds.size()) {
        // The bounding sphere of its hit shapes, as the actor step keeps it.
        const grid::ActorBounds& b = world.actor_solids.bounds[target->index];
        if (b.present) shape = TargetShape{.centre = b.centre, .half_extents = Vec3{b.radius}};
    }
    if (!shape) return;
    set_lock_point(v, shape->centre, shape->half_extents);
    const float d = glm::length(shape->centre - player.aim.eye);
    v.set_number("locked", 1.0f);
    v.set_number("lock_age", lock.age);
    v.set_number("lock_sway_x", lock.sway.x * d);
    v.set_number("lock_sway_y", -lock.sway.y * d);
    v.set_number("lock_health", published(*target, "health_left", 1.0f));
    std::string name;
    if (const std::optional<std::string> n = world.actor_name(target->index)) name = *n;
    else if (target->object < world.objects.size())
        name = edit::split_class_name(world.objects[target->object].class_name);
    v.set_text("lock_name", edit::upper(name));
}

// The lock-on group of the frame's values: a soft lock, or a lock that broke under half a second ago.
void lock_values(const World& world, std::uint32_t player_id, Values& v) {
    const Player* player = world.player(player_id);
    if (!player) return;
    if (const std::optional<SoftLock>& lock = player->aim.soft_lock) return soft_lock_values(world, *player, *lock, v);
    if (const std::optional<BrokenLock>& broken = player->aim.broken_lock; broken && broken->age < 0.5f) {
        set_lock_point(v, broken->centre, broken->half_extents);
        v.set_number("lock_broke", broken->age);
    }
}

// What the player's actor holds out and views through.
void held_values(const World& world, const Actor& actor, const UiPresenterInputs& view, float heading, Values& v) {
    v.set_number("holding", static_cast<float>(actor.held_out.size()));
    for (const HeldOutItem& held : actor.held_out) v.set_number("holds_" + held.item, 1.0f);
    const bool viewing = actor.held_item.has_value();
    v.set_number("viewing", viewing ? 1.0f : 0.0f);
    if (!viewing) return;
    v.set_number("look_heading", heading);
    const Vec3 from = world.player_view_point(view.player_id).value_or(Vec3{0.0f});
    v.set_number("look_distance", view.aim_point ? glm::length(*view.aim_point - from) : 0.0f);
}

// The frame's bound values of the local player (the parts the world keeps). `hovered` is the object
// under the aim, `too_far` the too-far notice (object, seconds left), `target` what the player faces
// to act on. Later groups replace a module's value of the same name.
Values bound_values(const World& world, const Actor* actor, const UiPresenterInputs& view,
                    std::optional<std::size_t> hovered, const std::optional<std::pair<std::size_t, float>>& too_far,
                    const std::optional<InteractTarget>& target) {
    Values v;
    if (!actor) {
        lock_values(world, view.player_id, v);
        return v;
    }
    if (actor->seat && actor->seat->seat_index != 0)
        if (const Actor* vehicle = world.actors.get(actor->seat->vehicle)) publish(vehicle->modules, v);
    publish(actor->modules, v);
    const ActorHandle own{actor->index, actor->generation};
    bool towing = false;
    for (const Actor& a : world.actors.actors())
        if (!a.gone && a.towed_by && *a.towed_by == own) towing = true;
    v.set_number("towing", towing ? 1.0f : 0.0f);
    if (actor->inventory) inventory_values(*actor->inventory, *world.item_catalogue, v);
    const float heading = heading_degrees(view.facing);
    v.set_number("heading", heading);
    held_values(world, *actor, view, heading, v);
    lock_values(world, view.player_id, v);
    if (hovered && !actor->seat) hover_values(world, *actor, *hovered, too_far, v);
    if (target) interact_values(world, *target, v);
    take_values(world, *actor, v);
    if (actor->held_item) v.set_number("view_zoom", view.view_zoom);
    return v;
}

// The first registered quest (in registry order) that a talk target of this object name serves for a
// player with this journal: under way and Going at its giver; Done at its giver or hand-in object; not
// had (or Lost) at its giver while the host lists it as one the player can take.
const RegisteredQuest* quest_served_by(const World& world, const QuestJournal& journal, std::string_view name) {
    for (const RegisteredQuest& q : world.code_registry().quests()) {
        const auto had = std::find_if(journal.under_way.begin(), journal.under_way.end(),
                                      [&](const QuestView& v) { return v.name == q.name; });
        const bool giver = q.def.giver == name;
        if (had != journal.under_way.end() && had->stage == QuestStage::Going && giver) return &q;
        if (had != journal.under_way.end() && had->stage == QuestStage::Done && (giver || q.hand_in_object() == name))
            return &q;
        const bool offered = std::find(journal.can_take.begin(), journal.can_take.end(), q.name) != journal.can_take.end();
        if ((had == journal.under_way.end() || had->stage == QuestStage::Lost) && giver && offered) return &q;
    }
    return nullptr;
}

// The object name of the character the player faces to talk to, when it serves a quest.
std::optional<std::string> quest_giver(const World& world, const std::optional<InteractTarget>& target,
                                       const QuestJournal& journal) {
    const auto* talk = target ? std::get_if<interact::Talk>(&*target) : nullptr;
    if (!talk) return std::nullopt;
    const Actor* giver = world.actors.get(talk->actor);
    if (!giver || giver->object >= world.objects.size()) return std::nullopt;
    const std::string& name = world.objects[giver->object].name;
    if (!quest_served_by(world, journal, name)) return std::nullopt;
    return name;
}

// The point above an actor where its name tag shows: over its target shape, else 1 m over its position.
Vec3 name_tag_point(const World& world, const Actor& a) {
    if (const std::optional<TargetShape> t = modules::target_shape(a.modules, world.step_fraction))
        return {t->centre.x, t->centre.y + t->half_extents.y + 0.2f, t->centre.z};
    return world.actor_motion(a).position + Vec3{0.0f, 1.0f, 0.0f};
}

// The keyed records of the quest marks the host sent, while the player is in play: at most the first
// 48 (the host decides how many there are). A mark on a shown actor sits where its name tag would.
std::vector<std::pair<std::uint32_t, Values>> quest_marks(const World& world, const Actor* actor,
                                                          const UiPresenterInputs& view, const UiFrameInputs& in) {
    std::vector<std::pair<std::uint32_t, Values>> records;
    if (!in.joined || !actor || in.settings.quest_mark.empty()) return records;
    const std::size_t n = std::min(in.marks.size(), UiRuntime::max_instances);
    for (std::size_t i = 0; i < n; ++i) {
        const QuestMarker& m = in.marks[i];
        const Actor* target = nullptr;
        if (m.object)
            if (const std::optional<std::size_t> obj = world.find_object(*m.object))
                if (const Actor* a = world.actor_of_object(*obj); a && !a->hidden) target = a;
        const Vec3 point = target ? name_tag_point(world, *target) : m.position;
        Values v;
        v.set_text("text", m.label);
        v.set_number("offer", m.kind == MarkKind::giver ? 1.0f : 0.0f);
        v.set_number("hand_in", m.kind == MarkKind::hand_in ? 1.0f : 0.0f);
        v.set_number("goal", m.kind == MarkKind::own ? 1.0f : 0.0f);
        v.set_number("distance", glm::length(point - view.eye));
        float health = -1.0f;
        if (m.flag && target) health = published(*target, "health_left", published(*target, "durability_left", -1.0f));
        v.set_number("mark_health", health);
        v.set_point("at", point);
        records.emplace_back(static_cast<std::uint32_t>(i), std::move(v));
    }
    return records;
}

// One name tag before its line-of-sight fade: the names it shows and where.
struct Tag {
    std::vector<std::string> names;
    const Actor* owner = nullptr;
    Vec3 point{0.0f};
    bool safe = false;
};

struct Rider {
    std::uint32_t seat = 0;
    std::string name;
    const Actor* actor = nullptr;
};

// The one tag of a vehicle's named riders, in seat order, over the vehicle's box or the highest
// seated rider's head, whichever is higher; safe when any occupant may not be fought.
std::optional<Tag> vehicle_tag(const World& world, const Actor* vehicle, std::vector<Rider>& riders) {
    if (!vehicle || vehicle->object >= world.objects.size()) return std::nullopt;
    std::stable_sort(riders.begin(), riders.end(), [](const Rider& a, const Rider& b) { return a.seat < b.seat; });
    Tag t;
    for (const Rider& r : riders) t.names.push_back(r.name);
    t.owner = vehicle;
    for (const std::optional<ActorHandle>& o : vehicle->occupants)
        if (o)
            if (const Actor* occupant = world.actors.get(*o); occupant && occupant->no_fighting) t.safe = true;
    const Mat4 m = world.actor_matrix(vehicle->index, "", world.step_fraction);
    const WorldObject& obj = world.objects[vehicle->object];
    Vec3 lo = obj.bounds_min, hi = obj.bounds_max;
    if (const std::optional<Aabb> b = vehicle->module_bounds()) {
        lo = b->minimum;
        hi = b->maximum;
    }
    const Vec3 c = (lo + hi) * 0.5f;
    const glm::vec4 base = m * glm::vec4(c.x, 0.0f, c.z, 1.0f);
    const glm::vec4 top = m * glm::vec4(c.x, hi.y, c.z, 1.0f);
    float y = top.y;
    for (const Rider& r : riders) {
        if (!r.actor->seat || r.actor->seat->ride_stage != SeatState::seated) continue;
        const Vec3 root = code::clip_root_point(r.actor->seat->seat).value_or(Vec3{0.0f});
        const Mat4 joint = world.actor_matrix(vehicle->index, r.actor->seat->seat.joint, world.step_fraction);
        const float head = (joint * glm::vec4(root, 1.0f)).y + 1.0f;
        if (!std::isnan(head) && (std::isnan(y) || head > y)) y = head;
    }
    t.point = {base.x, (std::isnan(y) ? base.y : y) + 0.2f, base.z};
    return t;
}

// A tag per shown named actor on foot, then one per vehicle with named riders.
std::vector<Tag> gather_tags(const World& world) {
    std::vector<Tag> tags;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Rider>> groups;
    for (const Actor& a : world.actors.actors()) {
        if (a.gone || a.hidden) continue;
        const std::optional<std::string> name = world.actor_name(a.index);
        if (!name) continue;
        if (a.seat) {
            groups[{a.seat->vehicle.index, a.seat->vehicle.generation}].push_back({a.seat->seat_index, *name, &a});
            continue;
        }
        tags.push_back({{*name}, &a, name_tag_point(world, a), a.no_fighting});
    }
    for (auto& [handle, riders] : groups)
        if (std::optional<Tag> t = vehicle_tag(world, world.actors.get(ActorHandle{handle.first, handle.second}), riders))
            tags.push_back(std::move(*t));
    return tags;
}

// A name tag as shown: party members' names apart from the others', its distance as seen through the
// view's zoom.
struct TagEntry {
    std::string name, friends;
    net_state::NetId id = 0;
    Vec3 point{0.0f};
    float distance = 0.0f;
    bool safe = false, dead = false, locked = false;
};

// The nearest 40 tags within 120 m (distances divided by the view's zoom), nearest first.
std::vector<TagEntry> tag_entries(const World& world, const UiPresenterInputs& view, const PartyState& party) {
    const Actor* me = world.player_actor(view.player_id);
    const float zoom = me && me->held_item ? std::max(60.0f / std::max(view.fov, 0.001f), 1.0f)
                                           : world.seat_view_zoom(view.player_id);
    const Player* player = world.player(view.player_id);
    std::vector<TagEntry> entries;
    for (const Tag& t : gather_tags(world)) {
        TagEntry e;
        for (const std::string& n : t.names) {
            const bool member = std::any_of(party.members.begin(), party.members.end(),
                                            [&](const PartyState::Member& m) { return m.name == n; });
            std::string& into = member ? e.friends : e.name;
            if (!into.empty()) into.push_back('\n');
            into += n;
        }
        e.id = t.owner->object < world.objects.size() ? world.objects[t.owner->object].net_id : 0;
        e.point = t.point;
        e.distance = glm::length(t.point - view.eye) / std::max(zoom, 1.0f);
        e.safe = t.safe;
        e.dead = modules::is_down(t.owner->modules);
        if (player && player->aim.soft_lock)
            e.locked = player->aim.soft_lock->target == ActorHandle{t.owner->index, t.owner->generation};
        if (!(e.distance < 120.0f)) continue;
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TagEntry& a, const TagEntry& b) { return a.distance < b.distance; });
    if (entries.size() > 40) entries.resize(40);
    return entries;
}

Values tag_record(const TagEntry& e, float seen) {
    Values v;
    v.set_text("name", e.name);
    v.set_text("friends", e.friends);
    v.set_number("has_name", e.name.empty() ? 0.0f : 1.0f);
    v.set_number("has_friends", e.friends.empty() ? 0.0f : 1.0f);
    v.set_number("distance", e.distance);
    v.set_number("seen", seen);
    v.set_number("locked", e.locked ? 1.0f : 0.0f);
    v.set_number("safe", e.safe ? 1.0f : 0.0f);
    v.set_number("dead", e.dead ? 1.0f : 0.0f);
    v.set_point("at", e.point);
    return v;
}

// The item screen of the player's object, which the inventory key opens and closes.
std::string inventory_screen(const World& world, const Actor* actor) {
    if (!actor || actor->object >= world.objects.size()) return {};
    const WorldObject& obj = world.objects[actor->object];
    return obj.inventory_fields ? props::text_or_empty(*obj.inventory_fields, "screen") : "";
}

// Other shown players' names, nearest first, the party's members left out; only while there is a party.
std::vector<std::string> nearby_players(const World& world, const Actor* actor, std::uint32_t player_id,
                                        const PartyState& party) {
    std::vector<std::string> out;
    if (!party.available) return out;
    const std::optional<MotionSample> me = world.player_motion(player_id);
    if (!me) return out;
    std::vector<std::pair<float, std::string>> near;
    for (const Actor& a : world.actors.actors()) {
        if (a.gone || a.hidden || &a == actor) continue;
        const std::optional<std::string> name = world.actor_name(a.index);
        if (!name) continue;
        if (std::any_of(party.members.begin(), party.members.end(),
                        [&](const PartyState::Member& m) { return m.name == *name; }))
            continue;
        near.emplace_back(glm::length(world.actor_motion(a).position - me->position), *name);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [d, name] : near) out.push_back(std::move(name));
    return out;
}

// The named actor other than the player's that the ray through the cursor meets first, on a frame the
// right button goes down while the interface has a player menu.
std::optional<std::string> player_under_cursor(const World& world, const Actor* me, const UiFrameInputs& in) {
    if (!in.input.right_pressed || !in.input.cursor || in.settings.player_menu.empty()) return std::nullopt;
    const std::optional<AimRay> ray = aim_ray(in.frame_source, cursor_of(in.input), true);
    if (!ray) return std::nullopt;
    const float reach = aim_reach(world, *ray);
    std::optional<std::pair<float, std::string>> best;
    for (const Actor& actor : world.actors.actors()) {
        if (actor.gone || actor.hidden || &actor == me) continue;
        const auto hit = world.ray_hit_named_actor(ray->origin, ray->direction, reach, actor.index);
        if (hit && (!best || hit->first < best->first)) best = hit;
    }
    if (!best) return std::nullopt;
    return best->second;
}

void count_down(std::optional<std::pair<std::size_t, float>>& too_far, float dt) {
    if (!too_far) return;
    too_far->second -= dt;
    if (!(too_far->second > 0.0f)) too_far.reset();
}

}  // namespace

void UiPresenter::present(const World& world, const UiPresenterInputs& view, const UiFrameInputs& in,
                          UiGameSide& side) {
    count_down(side.too_far, in.dt);
    const Actor* actor = world.player_actor(view.player_id);
    const std::optional<InteractTarget> target =
        actor && !actor->seat ? world.nearest_target(actor->index, actor->generation) : std::nullopt;
    UiGameView& out = side.view;
    out = UiGameView{};
    out.has_actor = actor != nullptr;
    out.seated = actor && actor->seat;
    out.hovered_object = hovered_object(world, actor, in);
    out.hovered_in_reach = out.hovered_object && world.can_take(actor->index, *out.hovered_object);
    out.bound = bound_values(world, actor, view, out.hovered_object, side.too_far, target);
    out.listed_screens = listed_screens(world, view.player_id);
    if (!in.settings.nametag_screen.empty()) out.name_tags = name_tags(world, view, in);
    out.quest_marks = quest_marks(world, actor, view, in);
    out.quest_giver = quest_giver(world, target, in.quests);
    out.inventory_screen = inventory_screen(world, actor);
    out.nearby_players = nearby_players(world, actor, view.player_id, in.party);
    if (actor && actor->inventory) {
        out.inventory = *actor->inventory;
        out.catalogue = world.item_catalogue;
    }
    out.player_under_cursor = player_under_cursor(world, actor, in);
}

std::vector<std::pair<std::uint32_t, Values>> UiPresenter::name_tags(const World& world, const UiPresenterInputs& view,
                                                                     const UiFrameInputs& in) {
    const std::vector<TagEntry> entries = tag_entries(world, view, in.party);
    // Line of sight is asked again every 0.1 s; in between a tag keeps what it last saw. A tag fades
    // in or out over 0.15 s.
    tag_timer_ -= in.dt;
    const bool refresh = !(tag_timer_ > 0.0f);
    if (refresh) tag_timer_ = 0.1f;
    std::map<net_state::NetId, TagFade> fades;
    std::vector<std::pair<std::uint32_t, Values>> records;
    const float step = in.dt / 0.15f;
    for (const TagEntry& e : entries) {
        const auto old = tag_fades_.find(e.id);
        bool seen = false;
        if (old != tag_fades_.end() && !refresh) seen = old->second.seen;
        else seen = !view.line_of_sight || view.line_of_sight(view.eye, e.point);
        const float from = old != tag_fades_.end() ? old->second.fade : 0.0f;
        const float fade = from + std::clamp((seen ? 1.0f : 0.0f) - from, -step, step);
        fades[e.id] = {seen, fade};
        records.emplace_back(e.id, tag_record(e, fade));
    }
    tag_fades_ = std::move(fades);
    return records;
}

std::vector<std::string> listed_screens(const World& world, std::uint32_t player_id) {
    std::vector<std::string> out;
    const Actor* actor = world.player_actor(player_id);
    if (!actor) return out;
    if (actor->seat && actor->seat->seat_index != 0) out = actor->seat->seat.screens;
    if (actor->object < world.objects.size()) {
        const Result<std::vector<std::string>> chain =
            assets::class_chain(world.content.classes, world.objects[actor->object].class_name);
        if (chain.ok())
            for (const std::string& name : *chain) {
                const auto it = world.content.classes.find(name);
                if (it != world.content.classes.end() && !it->second.screens.empty()) {
                    out.insert(out.end(), it->second.screens.begin(), it->second.screens.end());
                    break;
                }
            }
    }
    if (actor->held_item && !actor->held_item->view_screen.empty()) out.push_back(actor->held_item->view_screen);
    for (const HeldOutItem& held : actor->held_out)
        if (!held.hold_screen.empty()) out.push_back(held.hold_screen);
    return out;
}

}  // namespace korvale::play
