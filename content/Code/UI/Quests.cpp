// The quest log: the quests the player is on, the chosen one's details, the quests done and the
// experience earned; giving a quest up takes two presses.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/quest_texts.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "inventory/item_class.h"

namespace korvale::content {

namespace quest_text {
namespace {

using namespace ui_script;

constexpr std::size_t log_buttons = 6;

std::string numbered(std::string_view prefix, std::size_t i) { return fmt::format("{}{}", prefix, i); }

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

// The pair of goal i, or none done of the goal's count when the entry has no pair for it.
QuestGoalPair pair_at(const std::vector<QuestGoalPair>& pairs, std::size_t i, std::uint64_t count) {
    if (i < pairs.size()) return pairs[i];
    return {0u, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xffffffffu))};
}

std::string item_label(const ItemCatalogue* catalogue, std::string_view item) {
    if (catalogue)
        if (const ItemClass* c = catalogue->find_item(item); c && !c->label.empty()) return c->label;
    return std::string(item);
}

}  // namespace

// One goal as a line: met, a single one, or how many of how many.
std::string goal_line(std::string_view text, QuestGoalPair pair) {
    if (pair.first >= pair.second) return fmt::format("{} (DONE)", text);
    if (pair.second == 1) return std::string(text);
    return fmt::format("{} ({}/{})", text, pair.first, pair.second);
}

std::string goals_text(const QuestDef& quest, const std::vector<QuestGoalPair>& pairs) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < quest.goals.size(); ++i)
        lines.push_back(fmt::format("- {}", goal_line(quest.goals[i].text, pair_at(pairs, i, quest.goals[i].count))));
    if (!quest.bonus_name.empty())
        lines.push_back(fmt::format("- FOR MORE PAY: {}", goal_line(quest.bonus_text,
                                                                   pair_at(pairs, quest.goals.size(), quest.bonus_count))));
    if (!quest.lost_if.empty()) lines.push_back(fmt::format("LOST IF: {}", quest.lost_if));
    return joined(lines, "\n");
}

std::string pay_text(const ItemCatalogue* catalogue, float money, const std::vector<QuestItems>& items,
                     std::uint32_t experience) {
    std::vector<std::string> parts;
    if (money > 0.0f) parts.push_back(fmt::format("{:.0f} SCRAP", money));
    for (const QuestItems& i : items) parts.push_back(fmt::format("{} {}", i.count, item_label(catalogue, i.item)));
    if (experience > 0) parts.push_back(fmt::format("{} EXPERIENCE", experience));
    return joined(parts, ", ");
}

std::string quest_pay_text(const ItemCatalogue* catalogue, const QuestDef& quest) {
    std::string text = pay_text(catalogue, quest.money, quest.reward_items, quest.experience);
    if (!quest.bonus_name.empty())
        text += "\nFOR MORE PAY: " + pay_text(catalogue, quest.bonus_money, quest.bonus_reward_items, quest.bonus_experience);
    return text;
}

namespace {

// The chosen entry: "chosen" held to the last entry; none without entries.
std::optional<std::size_t> chosen_entry(const UiScriptContext& ctx) {
    const std::size_t count = ctx.quests.under_way.size();
    if (count == 0) return std::nullopt;
    return std::min(whole(ctx.screen.value("chosen")), count - 1);
}

}  // namespace

void refresh_quest_log(UiScriptContext& ctx, QuestLookup lookup) {
    OpenScreen& s = ctx.screen;
    const std::vector<QuestView>& entries = ctx.quests.under_way;
    const std::size_t count = entries.size();
    const std::optional<std::size_t> chosen = chosen_entry(ctx);

    for (std::size_t j = 0; j < log_buttons; ++j) {
        const std::string button = numbered("Quest_", j);
        s.set_visible(button, j < count);
        if (j >= count) continue;
        const QuestDef* quest = lookup(entries[j].name);
        if (!quest) continue;
        s.set_text(button, chosen == j && count > 1 ? fmt::format("> {}", quest->title) : std::string(quest->title));
    }
    s.set_visible("None", count == 0);

    std::vector<std::string> done;
    for (const auto& [name, times] : ctx.quests.done) {
        const QuestDef* quest = lookup(name);
        if (!quest) continue;
        done.push_back(times >= 2 ? fmt::format("{} (x{})", quest->title, times) : std::string(quest->title));
    }
    s.set_text("DoneList", done.empty() ? std::string("-") : joined(done, "\n"));
    s.set_text("Exp", fmt::format("{} EXPERIENCE", ctx.quests.experience));

    const QuestView* entry = chosen ? &entries[*chosen] : nullptr;
    const QuestDef* quest = entry ? lookup(entry->name) : nullptr;
    s.set_visible("GoalsLabel", quest != nullptr);
    s.set_visible("PayLabel", quest != nullptr);
    s.set_enabled("Drop", quest != nullptr);
    s.set_text("Drop", s.value("sure") > 0.5f ? "REALLY?" : "GIVE IT UP");
    if (!quest) {
        for (const char* name : {"Name", "Log", "Goals", "Pay"}) s.set_text(name, "");
        return;
    }
    const std::string_view suffix = entry->stage == QuestStage::Done   ? " - DONE, TIME TO GET PAID"
                                    : entry->stage == QuestStage::Lost ? " - LOST"
                                                                       : "";
    s.set_text("Name", fmt::format("{}{}", quest->title, suffix));
    s.set_text("Log", entry->stage == QuestStage::Lost ? fmt::format("{}. I can ask for it again.", entry->why)
                                                       : std::string(quest->journal));
    s.set_text("Goals", goals_text(*quest, entry->goals));
    s.set_text("Pay", quest_pay_text(ctx.inventory ? ctx.inventory->catalogue : nullptr, *quest));
}

}  // namespace quest_text

namespace {

using namespace ui_script;
using namespace quest_text;

constexpr std::uint64_t give_up = 2;

void log_step(UiScriptContext& ctx, float) { refresh_quest_log(ctx, code::quest); }

void log_opened(UiScriptContext& ctx) {
    ctx.screen.set_value("chosen", 0);
    ctx.screen.set_value("sure", 0);
    log_step(ctx, 0.0f);
}

void quest_pressed(UiScriptContext& ctx) {
    constexpr std::string_view prefix = "Quest_";
    const std::optional<std::string> focused = ctx.screen.focused_name();
    if (!focused || !focused->starts_with(prefix)) return;
    const std::string_view digits = std::string_view(*focused).substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return;
    std::size_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    ctx.screen.set_value("chosen", static_cast<float>(n));
    ctx.screen.set_value("sure", 0);
}

void drop_pressed(UiScriptContext& ctx) {
    if (ctx.screen.value("sure") < 0.5f) {
        ctx.screen.set_value("sure", 1);
        return;
    }
    const std::optional<std::size_t> chosen = chosen_entry(ctx);
    if (!chosen) return;
    ctx.commands.push(UiCommand::Quest{give_up, ctx.quests.under_way[*chosen].name});
    ctx.screen.set_value("sure", 0);
    ctx.screen.focus("Back");
}

void back_pressed(UiScriptContext& ctx) { ctx.commands.back(); }

constexpr UiHandler log_handlers[] = {
    {"Opened", log_opened},
    {"QuestPressed", quest_pressed},
    {"DropPressed", drop_pressed},
    {"BackPressed", back_pressed},
};

}  // namespace

void register_ui_quests(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "QuestLog",
        .description = "The quests the player is on (buttons Quest_0 to Quest_5, QuestPressed chooses one) with the "
                       "chosen one's Name, Log, Goals and Pay, those done (DoneList) and their experience (Exp). "
                       "DropPressed, twice, gives the chosen one up, BackPressed closes it.",
        .handlers = log_handlers,
        .per_frame = log_step,
    });
}

}  // namespace korvale::content
