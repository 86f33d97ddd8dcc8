// Quests on the host: taking, handing in and dropping quests, the rewards, and the journal and marks
// each client is kept informed with.

#include "game/host/host.h"

#include "code/registry.h"
#include "game/keep/keep.h"

#include <fmt/format.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace korvale {

namespace {

constexpr float offer_mark_reach = 250.0f;  // m from the player
constexpr float mark_moved = 1.0f;          // m: a mark this far from the one sent is sent again

QuestGoal bonus_goal(const QuestDef& def) {
    return QuestGoal{.name = def.bonus_name, .text = def.bonus_text, .count = def.bonus_count};
}

QuestStage wire_stage(Progress::Stage stage) {
    switch (stage) {
        case Progress::Stage::done: return QuestStage::Done;
        case Progress::Stage::lost: return QuestStage::Lost;
        default: return QuestStage::Going;
    }
}

struct Reward {
    const std::vector<QuestItems>& items;
    float money;
    std::uint32_t exp;
};

// Pays one reward into the player's record and inventory; answers its notice parts.
std::vector<std::string> pay(World& world, Player& player, const Reward& reward) {
    std::vector<std::string> parts;
    player.experience = reward.exp > std::numeric_limits<std::uint32_t>::max() - player.experience
                            ? std::numeric_limits<std::uint32_t>::max()
                            : player.experience + reward.exp;
    Actor* actor = world.actors.get(player.actor);
    if (actor != nullptr && actor->inventory) {
        const ItemCatalogue& catalogue = *world.item_catalogue;
        std::vector<ItemStack> aside;
        if (reward.money > 0.0f) {
            const float left = Inventory::add_money(actor->inventory->slots, catalogue, reward.money);
            if (left > 0.0f) {
                for (const auto& [name, item] : catalogue) {
                    if (item.money <= 0.0f) continue;
                    const float count = std::max(1.0f, std::round(left / item.money));
                    aside.push_back(ItemStack::make(catalogue, name, static_cast<std::uint32_t>(
                                                                         std::min(count, 4294967295.0f))));
                    break;
                }
            }
        }
        for (const QuestItems& item : reward.items) {
            if (!catalogue.contains(item.item)) continue;
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.count, 0xFFFFFFFFu));
            if (std::optional<ItemStack> left =
                    Inventory::add_stack(*actor->inventory, catalogue, ItemStack::make(catalogue, item.item, count))) {
                aside.push_back(std::move(*left));
            }
        }
        for (ItemStack& stack : aside) {
            const Mat4 at = items::drop_transform(world, world.actor_motion_at(*actor, 1.0f));
            (void)world.drop_item(std::move(stack), at);
            actor = world.actors.get(player.actor);  // the drop may grow the object list, not the actors
        }
    }
    if (reward.money > 0.0f) parts.push_back(fmt::format("+{:.0f} scrap", reward.money));
    for (const QuestItems& item : reward.items) parts.push_back(fmt::format("+{} {}", item.count, item.item));
    if (reward.exp != 0) parts.push_back(fmt::format("+{} exp", reward.exp));
    return parts;
}

void hand_in(World& world, Player& player, const RegisteredQuest& quest, std::int64_t calendar) {
    const std::string name(quest.name);
    const QuestDef& def = quest.def;
    Actor* actor = world.actors.get(player.actor);
    if (!def.needed_items.empty()) {
        // What is counted is what can be taken: a purse that holds money or a bag that holds
        // anything stays with the player, so it is no part of what the player hands in.
        std::vector<ItemNeed> needs;
        for (const QuestItems& item : def.needed_items) needs.push_back(ItemNeed{.item = item.item, .count = item.count});
        if (actor == nullptr || !actor->inventory || !Inventory::take_items(actor->inventory->slots, needs)) {
            player.notice.post(fmt::format("{}: you don't have what it takes with you", def.title));
            return;
        }
    }
    const Progress progress = player.quests.at(name);
    player.quests.erase(name);
    HandedInQuest& done = player.handed_in_quests[name];
    done.last = calendar;
    done.times = done.times == std::numeric_limits<std::uint32_t>::max() ? done.times : done.times + 1;

    std::vector<std::string> parts = pay(world, player, Reward{def.reward_items, def.money, def.experience});
    if (!def.bonus_name.empty() && progress.goal_met(bonus_goal(def))) {
        for (std::string& part : pay(world, player, Reward{def.bonus_reward_items, def.bonus_money, def.bonus_experience})) {
            parts.push_back(std::move(part));
        }
    }
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    player.notice.post(fmt::format("{}: {}", def.title, joined.empty() ? "done" : joined));
}

}  // namespace

void Host::quest_request(std::uint32_t player_id, Request::Kind kind, std::string_view quest_name) {
    Player* player = world.player(player_id);
    if (player == nullptr) return;
    if (kind == Request::Kind::quest_drop) {
        player->quests.erase(std::string(quest_name));
        return;
    }
    const RegisteredQuest* quest = world.code_registry().find_quest(quest_name);
    const Actor* actor = world.actors.get(player->actor);
    if (quest == nullptr || actor == nullptr) return;
    const Vec3 at = world.actor_motion_at(*actor, 1.0f).position;
    const std::string name(quest->name);
    if (kind == Request::Kind::quest_accept) {
        if (!world.near_actor_named(at, quest->def.giver)) return;
        if (!QuestBook::of_player(*player).can_accept(*quest, calendar_time())) return;
        player->quests[name] = Progress{};
        player->notice.post(fmt::format("New quest: {}", quest->def.title));
        return;
    }
    if (!world.near_actor_named(at, quest->hand_in_object())) return;
    const auto on = player->quests.find(name);
    if (on == player->quests.end() || on->second.stage != Progress::Stage::done) return;
    hand_in(world, *player, *quest, calendar_time());
}

void Host::update_quests(std::uint64_t connection) {
    HostClient& client = clients[connection];
    const Player* player = world.player(client.player_id);
    if (player == nullptr) return;
    const std::int64_t calendar = calendar_time();
    const QuestBook book = QuestBook::of_player(*player);
    const CodeRegistry& registry = world.code_registry();

    QuestJournal journal{.experience = player->experience,
                         .notice_number = player->notice.serial,
                         .notice = player->notice.text};
    for (const auto& [name, progress] : player->quests) {
        const RegisteredQuest* quest = registry.find_quest(name);
        if (quest == nullptr) continue;
        QuestView view{.name = name, .stage = wire_stage(progress.stage), .why = progress.why,
                       .warn = progress.status_text, .count = progress.note_text};
        for (const QuestGoal& row : quest->def.goals) view.goals.push_back(progress.goal_count(row));
        if (!quest->def.bonus_name.empty()) view.goals.push_back(progress.goal_count(bonus_goal(quest->def)));
        journal.under_way.push_back(std::move(view));
    }
    for (const RegisteredQuest& quest : registry.quests()) {
        if (book.can_accept(quest, calendar)) journal.can_take.emplace_back(quest.name);
    }
    for (const auto& [name, done] : player->handed_in_quests) journal.done.emplace_back(name, done.times);
    if (journal != client.last_journal) {
        send(connection, ServerMessage{.body = journal});
        client.last_journal = std::move(journal);
    }

    const Actor* own = world.actors.get(player->actor);
    const bool placed = own != nullptr;
    const Vec3 at = placed ? world.actor_motion_at(*own, 1.0f).position : Vec3(0.0f);
    std::vector<QuestMarker> marks;
    std::vector<std::string> objects;
    for (const RegisteredQuest& quest : registry.quests()) {
        const auto on = player->quests.find(std::string(quest.name));
        const bool hand_in = on != player->quests.end() && on->second.stage == Progress::Stage::done;
        const bool offer = !hand_in && book.can_accept(quest, calendar);
        if (!hand_in && !offer) continue;
        const std::string object(hand_in ? quest.hand_in_object() : quest.def.giver);
        if (std::find(objects.begin(), objects.end(), object) != objects.end()) continue;
        const std::optional<ActorHandle> handle = world.actor_of_object_named(object);
        const Actor* actor = handle ? world.actors.get(*handle) : nullptr;
        if (actor == nullptr || actor->any_module_down()) continue;
        const Vec3 point = world.quest_marker_point(*actor, 1.0f);
        if (offer && (!placed || !(glm::length(point - at) < offer_mark_reach))) continue;
        marks.push_back(QuestMarker{.kind = hand_in ? MarkKind::hand_in : MarkKind::giver,
                                    .object = world.objects[actor->object].net_id,
                                    .position = point});
        objects.push_back(object);
    }
    // Then the marks its own quests placed, over their objects' actors when those are there.
    for (const PlacedMark& placed_mark : player->quest_marks) {
        QuestMarker mark{.kind = MarkKind::own, .label = placed_mark.label, .flag = placed_mark.flag};
        const std::optional<ActorHandle> handle = world.actor_of_object_named(placed_mark.object);
        if (const Actor* actor = handle ? world.actors.get(*handle) : nullptr) {
            mark.object = world.objects[actor->object].net_id;
            mark.position = world.quest_marker_point(*actor, 1.0f);
        }
        marks.push_back(std::move(mark));
        objects.push_back(placed_mark.object);
    }
    bool changed = !client.last_marks || client.last_marks->size() != marks.size() || client.last_mark_objects != objects;
    for (std::size_t i = 0; !changed && i < marks.size(); ++i) {
        const QuestMarker& a = marks[i];
        const QuestMarker& b = (*client.last_marks)[i];
        changed = a.kind != b.kind || a.object != b.object || a.label != b.label || a.flag != b.flag ||
                  !(glm::length(a.position - b.position) < mark_moved);
    }
    if (changed) {
        send(connection, ServerMessage{.body = marks});
        client.last_marks = std::move(marks);
        client.last_mark_objects = std::move(objects);
    }
}

}  // namespace korvale
