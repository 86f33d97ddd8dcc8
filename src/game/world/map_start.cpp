// Starting the loaded map: actors, player 0, towing, start inventories, riders and the map script.

#include "code/registry.h"
#include "game/meshes/index_content_host.h"
#include "game/world/wielding.h"
#include "game/world/world.h"

#include <fmt/format.h>

#include <glm/trigonometric.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace korvale {

namespace {

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

constexpr float max_start_money = 1000000.0f;

bool has_something_to_run(const WorldObject& object) {
    return !object.module_specs.empty() || !std::holds_alternative<driver_spec::NoDriverSlot>(object.driver);
}

bool listed(const std::vector<std::uint64_t>& indices, std::uint64_t index) {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

std::string_view trim(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

std::optional<std::uint32_t> read_count(std::string_view digits) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

namespace world {

std::vector<StartEntry> read_start_entries(std::string_view start, std::vector<std::string>& problems) {
    std::vector<StartEntry> entries;
    std::string_view rest = start;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view text = trim(rest.substr(0, comma));
        if (!text.empty()) {
            const std::vector<std::string_view> words = split_words(text);
            StartEntry entry{.text = std::string(text), .item = std::string(words.front())};
            for (std::size_t w = 1; w < words.size(); ++w) {
                const std::string_view word = words[w];
                if (word.size() > 1 && word.front() == 'x') {
                    if (const std::optional<std::uint32_t> n = read_count(word.substr(1))) {
                        entry.count = *n;
                        continue;
                    }
                } else if (word.size() > 1 && word.front() == '@') {
                    entry.address = std::string(word.substr(1));
                    continue;
                }
                problems.push_back(
                    fmt::format("inventory start '{}': '{}' is neither xCOUNT nor @ADDRESS", text, word));
            }
            entries.push_back(std::move(entry));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return entries;
}

void put_start_entry(Inventory& inventory, const ItemCatalogue& items, const StartEntry& entry,
                     std::vector<std::string>& problems) {
    if (items.find_item(entry.item) == nullptr) {
        problems.push_back(fmt::format(
            "inventory start: '{}' isn't an item class (a class with the Item module)", entry.item));
        return;
    }
    ItemStack stack = ItemStack::make(items, entry.item, entry.count);
    std::optional<ItemStack> left;
    if (!entry.address) {
        left = Inventory::add_stack(inventory, items, std::move(stack));
    } else if (std::optional<RefusedStack> refused =
                   Inventory::put_at(inventory.slots, items, std::move(stack), *entry.address)) {
        problems.push_back(fmt::format("inventory start: {} can't go at {} ({})", entry.item, *entry.address,
                                       slot_error_name(refused->error)));
        left = std::move(refused->stack);
    }
    if (left) problems.push_back(fmt::format("inventory start: no room for {}", entry.text));
}

}  // namespace world

void World::start_map() {
    shared_ai_state.clear();
    objects.resize(std::min<std::uint64_t>(objects.size(), first_runtime_object), WorldObject{});
    drop_counter = 0;
    for (WorldObject& object : objects) {
        object.gone = false;
        object.item_stack = object.placed_stack;
    }
    const std::optional<std::size_t> players_object = first_player_object(objects);
    actors.clear();
    players.clear();
    player_live_cells.clear();
    activity_timer = 0.0f;

    std::vector<std::string> problems;
    const std::size_t map_objects = std::min<std::size_t>(objects.size(), map.objects.size());
    for (std::size_t j = 0; j < map_objects; ++j) {
        WorldObject& object = objects[j];
        if (!has_something_to_run(object)) continue;
        const bool is_players = players_object && *players_object == j;
        if (is_players && !makes_player_0()) {
            object.gone = true;  // the host makes this actor
            continue;
        }
        const MapObject& placed = map.objects[j];
        IndexContentHost host(content, mesh_cache, problems);
        Actor actor =
            Actor::from_world_object(object, static_cast<std::uint32_t>(j), placed.name, placed.transform,
                                     is_players, 0, ground.get(), host, code_registry(), problems, &solids,
                                     &solid_grid);
        if (std::optional<AiDriver> ai = ai_driver_for(static_cast<std::uint32_t>(j))) actor.driver = std::move(*ai);
        const ActorHandle handle = actors.push(std::move(actor));
        if (is_players) {
            Player first;
            first.name = placed.name;
            first.actor = handle;
            first.respawn_position = placed.transform.location;
            first.respawn_yaw = glm::radians(placed.transform.rotation.x);
            players.insert_or_assign(0u, std::move(first));
        }
    }

    std::vector<std::uint64_t> map_indices(map_objects);
    for (std::size_t i = 0; i < map_objects; ++i) map_indices[i] = i;
    attach_towed(map_indices, problems);
    print_lines(problems);

    for (std::size_t j = 0; j < map_objects; ++j) {
        if (objects[j].carry) objects[j].placement = map.objects[j].transform.to_mat4();
    }
    for (const ActorHandle handle : live_actor_handles()) fill_start_inventories(handle.index);
    seat_riders(map_indices);

    shared_values = SharedValues{};
    map_script.reset();
    if (const MapScriptEntry* script = code_registry().find_map_script(map.script)) {
        map_script = script->entry(Params(script->params, map.script_params), shared_values);
    } else if (!map.script.empty()) {
        std::fprintf(stderr,
                     "map: no map script '%s' in the code (compile it in); the map has no wind or values\n",
                     map.script.c_str());
    }

    std::vector<std::string> missing;
    report_missing_particle_effects(missing);
    print_lines(missing);

    step_accumulator = 0.0f;
    step_fraction = 1.0f;
    housekeeping_clock = 1.0f / 60.0f;
    happenings.clear();
    ++map_start_count;
}

void World::attach_towed(const std::vector<std::uint64_t>& object_indices,
                         std::vector<std::string>& problems) {
    std::vector<Actor>& list = actors.actors();
    for (Actor& candidate : list) {
        if (candidate.gone || !listed(object_indices, candidate.object) ||
            candidate.object >= map.objects.size())
            continue;
        const std::string& towed_by = map.objects[candidate.object].towed_by;
        if (towed_by.empty()) continue;
        const Actor* tower = nullptr;
        for (const Actor& other : list) {
            if (other.gone || other.object >= first_runtime_object || other.object >= map.objects.size())
                continue;
            if (map.objects[other.object].name == towed_by) {
                tower = &other;
                break;
            }
        }
        if (tower != nullptr && tower != &candidate && modules::tow_point(tower->modules) &&
            modules::kingpin(candidate.modules)) {
            candidate.towed_by = ActorHandle{tower->index, tower->generation};
            continue;
        }
        problems.push_back(
            fmt::format("{}: can't be towed by '{}' (it needs a kingpin, and that a tow point)",
                        map.objects[candidate.object].name, towed_by));
    }
}

void World::fill_start_inventories(std::uint32_t actor_index) {
    std::vector<Actor>& list = actors.actors();
    if (actor_index >= list.size()) return;
    Actor& actor = list[actor_index];
    std::vector<std::string> problems;
    std::optional<Inventory> filled;
    const WorldObject* object = actor.object < objects.size() ? &objects[actor.object] : nullptr;
    if (object != nullptr && object->inventory_fields) {
        const FieldValues& fields = *object->inventory_fields;
        const ItemCatalogue& items = *item_catalogue;
        Inventory inventory;
        for (const std::string& slot : text::split_list(props::text_or_empty(fields, "equipment")))
            inventory.slots.push_back(InventorySlot{.name = slot});
        const auto wield = fields.find("wield_slot");
        inventory.wield_slot = wield == fields.end()
                                   ? std::string("main_hand")
                                   : std::string(trim(props::text_or_empty(fields, "wield_slot")));

        for (const world::StartEntry& entry :
             world::read_start_entries(props::text_or_empty(fields, "start"), problems)) {
            world::put_start_entry(inventory, items, entry, problems);
        }

        const auto money_field = fields.find("money");
        const float money = money_field != fields.end() && money_field->second.is_number()
                                ? std::clamp(money_field->second.as_number(), 0.0f, max_start_money)
                                : 0.0f;
        if (money > 0.0f) {
            const float unplaced = Inventory::add_money(inventory.slots, items, money);
            if (unplaced > 0.0f)
                problems.push_back(fmt::format("inventory start: no room for {} money", unplaced));
        }
        filled = std::move(inventory);
    }

    actor.inventory = std::move(filled);
    actor.held_item.reset();
    actor.wielded_item.reset();
    actor.held_out.clear();
    update_wielded_meshes();
    print_lines(problems);
}

void World::seat_riders(const std::vector<std::uint64_t>& object_indices) {
    for (const ActorHandle rider : live_actor_handles()) {
        const Actor* actor = actors.get(rider);
        if (actor == nullptr || !listed(object_indices, actor->object) || actor->object >= map.objects.size())
            continue;
        const MapObject& placed = map.objects[actor->object];
        if (placed.rides_in.empty()) continue;
        MapObject seat_request = MapObject::make();
        seat_request.name = placed.name;
        seat_request.rides_in = placed.rides_in;
        seat_request.seat = placed.seat.empty() ? std::string(Seat::driver_name) : placed.seat;

        std::optional<ActorHandle> vehicle;
        for (const Actor& other : actors.actors()) {
            if (other.gone || other.index == rider.index) continue;
            if (other.object < first_runtime_object && other.object < map.objects.size() &&
                map.objects[other.object].name == placed.rides_in) {
                vehicle = ActorHandle{other.index, other.generation};
                break;
            }
        }
        start_seated(rider.index, rider.generation, seat_request, vehicle);
    }
}

void World::update_wielded_meshes() {
    const world::MeshLoader load = [this](std::string_view mesh, std::uint32_t variant,
                                          std::vector<std::string>& problems) {
        return load_mesh(mesh, variant, problems);
    };
    std::vector<std::string> messages;
    items::update_wielded_meshes(actors.actors(), *item_catalogue, load, messages);
    print_lines(messages);
}

}  // namespace korvale
