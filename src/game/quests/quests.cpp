// The quest phase of the actor step.

#include "game/quests/quests.h"

#include "code/registry.h"
#include "net_state/word.h"

#include <fmt/format.h>

#include <limits>
#include <memory>

namespace korvale::quests {

namespace {

using HandleKey = std::pair<std::uint32_t, std::uint32_t>;

QuestGoal bonus_goal(const QuestDef& def) {
    return QuestGoal{.name = def.bonus_name, .text = def.bonus_text, .count = def.bonus_count};
}

void add_stack(std::map<std::string, std::uint32_t>& counts, const ItemStack& stack, int depth) {
    std::uint32_t& n = counts[stack.item];
    n = stack.count > std::numeric_limits<std::uint32_t>::max() - n ? std::numeric_limits<std::uint32_t>::max()
                                                                  : n + stack.count;
    // Stacks inside stacks are as deep as the inventory lets them be; the bound only keeps a
    // malformed one from running the stack out.
    if (depth >= 64) return;
    for (const std::optional<ItemStack>& inner : stack.holds) {
        if (inner) add_stack(counts, *inner, depth + 1);
    }
}

std::string object_name(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].name : std::string();
}
std::string class_name(const World& world, const Actor& actor) {
    return actor.object < world.objects.size() ? world.objects[actor.object].class_name : std::string();
}

QuestPlayerView player_view(const World& world, std::uint32_t id, const Player& player,
                            const RegisteredQuest& quest) {
    QuestPlayerView view{.quest = &quest, .player_id = id};
    if (const auto it = player.quests.find(std::string(quest.name)); it != player.quests.end()) {
        view.progress = it->second;
    }
    view.progress.status_text.clear();
    view.progress.note_text.clear();
    const Actor* actor = world.actors.get(player.actor);
    if (actor == nullptr) return view;
    view.name = object_name(world, *actor);
    view.down = actor->any_module_down();
    if (actor->inventory) view.carried = carried_items(*actor->inventory);
    const Actor* vehicle = actor->seat ? world.actors.get(actor->seat->vehicle) : nullptr;
    if (vehicle != nullptr && actor->seat->ride_stage == SeatState::seated) {
        view.seat = std::pair{object_name(world, *vehicle), actor->seat->seat.name};
    }
    view.position = world.actor_motion_at(vehicle != nullptr ? *vehicle : *actor, 1.0f).position;
    return view;
}

// Writes a view back to its player: the stage change with its notice, the events and the progress.
void apply_view(World& world, QuestPlayerView& view, const RegisteredQuest& quest) {
    Player* player = world.player(view.player_id);
    if (player == nullptr) return;  // left meanwhile
    Progress& progress = view.progress;
    switch (progress.stage) {
        case Progress::Stage::going: {
            bool all_met = true;
            for (const QuestGoal& row : quest.def.goals) all_met = all_met && progress.goal_met(row);
            if (all_met) {
                progress.stage = Progress::Stage::done;
                player->notice.post(fmt::format("{}: done, go and hand it in", quest.def.title));
            }
            break;
        }
        case Progress::Stage::done:
            break;
        case Progress::Stage::lost:
            player->notice.post(fmt::format("{}: lost. {}", quest.def.title, progress.why));
            break;
    }
    for (QuestEvent& event : view.events) player->pending_quest_events.push_back(std::move(event));
    for (PlacedMark& mark : view.marks) player->quest_marks.push_back(std::move(mark));
    player->quests[std::string(quest.name)] = std::move(progress);
}

struct Outputs {
    std::vector<MapObject> spawns = {};
    std::vector<std::string> despawns = {};
    std::vector<std::string> breaks = {};
    std::vector<std::pair<std::string, float>> values = {};
};

void apply_outputs(World& world, Outputs& out) {
    for (const auto& [name, value] : out.values) world.shared_values.set_number(name, value);

    std::vector<Hit> hits;
    const net_state::Word quest_word = net_state::NameInterner::intern("quest");
    for (const std::string& name : out.breaks) {
        const std::optional<ActorHandle> handle = world.actor_of_object_named(name);
        if (!handle) continue;
        const Actor& actor = *world.actors.get(*handle);
        hits.push_back(Hit{.attacker = *handle,
                           .target = handle->index,
                           .damage = Damage{.kind = quest_word,
                                            .amount = break_amount,
                                            .point = world.actor_motion_at(actor, 1.0f).position,
                                            .direction = Vec3(0.0f, -1.0f, 0.0f)}});
    }
    if (!hits.empty()) world::apply_hits(world, hits);

    for (const std::string& name : out.despawns) {
        if (const std::optional<ActorHandle> handle = world.actor_of_object_named(name)) world.despawn(*handle);
    }

    std::vector<std::optional<ActorHandle>> spawned;
    spawned.reserve(out.spawns.size());
    for (const MapObject& object : out.spawns) spawned.push_back(world.spawn(object, false, 0));
    for (std::size_t i = 0; i < out.spawns.size(); ++i) {
        const MapObject& object = out.spawns[i];
        if (!spawned[i] || object.rides_in.empty()) continue;
        std::optional<ActorHandle> vehicle;
        for (std::size_t j = 0; j < out.spawns.size(); ++j) {
            if (out.spawns[j].name == object.rides_in) {
                vehicle = spawned[j];
                break;
            }
        }
        world.start_seated(spawned[i]->index, spawned[i]->generation, object, vehicle);
    }
}

}  // namespace

bool is_active(const std::map<std::string, Progress>& quests, const RegisteredQuest& quest) {
    const auto it = quests.find(std::string(quest.name));
    if (it == quests.end()) return false;
    const Progress& progress = it->second;
    if (progress.stage == Progress::Stage::going) return true;
    return progress.stage == Progress::Stage::done && !quest.def.bonus_name.empty() &&
           !progress.goal_met(bonus_goal(quest.def));
}

std::map<std::string, std::uint32_t> carried_items(const Inventory& inventory) {
    std::map<std::string, std::uint32_t> counts;
    for (const InventorySlot& slot : inventory.slots) {
        if (slot.stack) add_stack(counts, *slot.stack, 0);
    }
    return counts;
}

void step(World& world, float dt) {
    if (world.is_copy()) return;
    WorldQuests& state = world.quests;
    state.timer += dt;
    if (state.timer < period) return;
    const float since = state.timer;
    state.timer = 0.0f;

    const std::vector<RegisteredQuest>& registered = world.code_registry().quests();
    std::vector<const RegisteredQuest*> to_step;
    for (const RegisteredQuest& quest : registered) {
        bool step_it = state.running.contains(std::string(quest.name));
        for (const auto& [id, player] : world.players) step_it = step_it || is_active(player.quests, quest);
        if (step_it) to_step.push_back(&quest);
    }

    for (auto& [id, player] : world.players) player.pending_quest_events.clear();

    std::set<HandleKey> down;
    for (const Actor& actor : world.actors.actors()) {
        if (!actor.gone && actor.any_module_down()) down.emplace(actor.index, actor.generation);
    }
    if (to_step.empty()) {
        state.down = std::move(down);
        return;
    }
    // Marks come only from quest steps and last until the next one: a quest whose script is dropped
    // placed none at its last step, so none outlive it.
    for (auto& [id, player] : world.players) player.quest_marks.clear();

    std::vector<QuestActorView> actors;
    std::vector<ActorHandle> player_actors;
    for (const auto& [id, player] : world.players) player_actors.push_back(player.actor);
    LiveActors live(world.actors);
    while (const Actor* actor = live.next()) {
        const ActorHandle handle{actor->index, actor->generation};
        bool is_player = false;
        for (const ActorHandle& h : player_actors) is_player = is_player || h == handle;
        actors.push_back(QuestActorView{.name = object_name(world, *actor),
                                        .class_name = class_name(world, *actor),
                                        .motion = world.actor_motion_at(*actor, 1.0f),
                                        .down = actor->any_module_down(),
                                        .player = is_player});
    }
    std::vector<QuestDowned> downed;
    for (const HandleKey& key : down) {
        if (state.down.contains(key)) continue;
        const Actor* actor = world.actors.get(ActorHandle{key.first, key.second});
        if (actor == nullptr) continue;
        QuestDowned record{.name = object_name(world, *actor), .class_name = class_name(world, *actor)};
        if (actor->last_hit) {
            if (const Actor* killer = world.actors.get(actor->last_hit->attacker)) {
                record.killer = object_name(world, *killer);
            }
        }
        downed.push_back(std::move(record));
    }
    // The set orders by index; the list goes in actor-list order, which is the same.
    state.down = std::move(down);

    Outputs outputs;
    for (const RegisteredQuest* quest : to_step) {
        QuestContext ctx{.actors = actors,
                         .downed = downed,
                         .markers = world.markers,
                         .ground_height = world.ground_height_fn(),
                         .dt = since};
        for (const auto& [id, player] : world.players) {
            if (is_active(player.quests, *quest)) ctx.players.push_back(player_view(world, id, player, *quest));
        }
        const std::string name(quest->name);
        auto script = state.running.find(name);
        if (script == state.running.end() && quest->factory != nullptr) {
            script = state.running.emplace(name, quest->factory()).first;
        }
        if (script != state.running.end() && script->second) {
            if (!ctx.players.empty()) {
                script->second->step(ctx);
            } else if (script->second->stop(ctx)) {
                state.running.erase(script);
            }
        }
        for (MapObject& object : ctx.spawns) outputs.spawns.push_back(std::move(object));
        for (std::string& n : ctx.despawns) outputs.despawns.push_back(std::move(n));
        for (std::string& n : ctx.breaks) outputs.breaks.push_back(std::move(n));
        for (auto& value : ctx.values) outputs.values.push_back(std::move(value));
        for (QuestPlayerView& view : ctx.players) apply_view(world, view, *quest);
    }
    apply_outputs(world, outputs);
}

}  // namespace korvale::quests
