// The quest screens: the talk with who gives or takes a quest, the quest log (the quests the player is
// on, the chosen one's details, the quests done and the experience earned; giving a quest up takes two
// presses), the quests on the HUD with their notices, and the marks over goals in the world.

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
    if (entry->stage == QuestStage::Lost) s.set_plain_text("Log", fmt::format("{}. I can ask for it again.", entry->why));
    else s.set_text("Log", quest->journal);
    s.set_text("Goals", goals_text(*quest, entry->goals));
    s.set_text("Pay", quest_pay_text(ctx.inventory ? ctx.inventory->catalogue : nullptr, *quest));
}

namespace {

constexpr std::uint64_t take = 0, hand_in = 1;
constexpr std::size_t hud_rows = 3;
constexpr float notice_seconds = 5.0f;

enum class Talk : std::uint8_t { hand_in, offer, under_way };

struct TalkEntry {
    const QuestDef* quest = nullptr;
    Talk talk = Talk::offer;
};

std::string_view hand_in_object(const QuestDef& quest) {
    return quest.hand_in_object.empty() ? quest.giver : quest.hand_in_object;
}

// What the talk target has to say, in order: what it takes in, what it offers, what it gave and waits
// for, and what it gave that is to be handed in elsewhere. Quests not registered are left out.
std::vector<TalkEntry> talk_entries(const QuestJournal& quests, std::string_view target, QuestLookup lookup) {
    std::vector<TalkEntry> out;
    auto add_under_way = [&](QuestStage stage, Talk talk, auto&& serves) {
        for (const QuestView& v : quests.under_way)
            if (const QuestDef* q = lookup(v.name); q && v.stage == stage && serves(*q)) out.push_back({q, talk});
    };
    add_under_way(QuestStage::Done, Talk::hand_in, [&](const QuestDef& q) { return hand_in_object(q) == target; });
    for (const std::string& name : quests.can_take)
        if (const QuestDef* q = lookup(name); q && q->giver == target) out.push_back({q, Talk::offer});
    add_under_way(QuestStage::Going, Talk::under_way, [&](const QuestDef& q) { return q.giver == target; });
    add_under_way(QuestStage::Done, Talk::under_way,
                  [&](const QuestDef& q) { return q.giver == target && hand_in_object(q) != target; });
    return out;
}

std::optional<TalkEntry> shown_entry(const UiScriptContext& ctx, QuestLookup lookup) {
    const std::vector<TalkEntry> entries = talk_entries(ctx.quests, ctx.talk_target, lookup);
    if (entries.empty()) return std::nullopt;
    return entries[whole(ctx.screen.value("which")) % entries.size()];
}

const QuestView* entry_of(const QuestJournal& quests, std::string_view name) {
    for (const QuestView& v : quests.under_way)
        if (v.name == name) return &v;
    return nullptr;
}

std::vector<QuestGoalPair> pairs_of(const QuestView* entry) { return entry ? entry->goals : std::vector<QuestGoalPair>{}; }

// The goal still to do on the HUD: the first regular goal not met, then the bonus goal when not met.
std::string hud_goals(const QuestDef& quest, const QuestView& entry) {
    std::vector<std::string> lines;
    const std::size_t regular = quest.goals.size();
    const bool has_bonus = !quest.bonus_name.empty();
    auto open_bonus = [&] {
        const QuestGoalPair p = pair_at(entry.goals, regular, quest.bonus_count);
        return has_bonus && p.first < p.second;
    };
    switch (entry.stage) {
        case QuestStage::Going:
            for (std::size_t i = 0; i < regular; ++i) {
                const QuestGoalPair p = pair_at(entry.goals, i, quest.goals[i].count);
                if (p.first < p.second) {
                    lines.push_back(goal_line(quest.goals[i].text, p));
                    break;
                }
            }
            if (open_bonus()) lines.push_back(goal_line(quest.bonus_text, pair_at(entry.goals, regular, quest.bonus_count)));
            break;
        case QuestStage::Done:
            lines.push_back("DONE, TIME TO GET PAID");
            if (has_bonus && !entry.goals.empty() && entry.goals.back().first < entry.goals.back().second)
                lines.push_back(goal_line(quest.bonus_text, entry.goals.back()));
            break;
        case QuestStage::Lost:
            lines.push_back(fmt::format("LOST: {}", entry.why));
            break;
    }
    return joined(lines, "\n");
}

}  // namespace

void refresh_quest_talk(UiScriptContext& ctx, QuestLookup lookup) {
    OpenScreen& s = ctx.screen;
    const std::vector<TalkEntry> entries = talk_entries(ctx.quests, ctx.talk_target, lookup);
    if (entries.empty()) {
        ctx.commands.close_instance(s.id);
        return;
    }
    const TalkEntry& shown = entries[whole(s.value("which")) % entries.size()];
    const QuestDef& quest = *shown.quest;
    const QuestView* progress = entry_of(ctx.quests, quest.name);
    if (progress && progress->stage == QuestStage::Lost) progress = nullptr;
    s.set_text("Title", quest.title);
    s.set_text("Says", shown.talk == Talk::hand_in ? quest.hand_in_text
                       : shown.talk == Talk::offer ? quest.offer
                                                   : std::string_view("You know what to do. Come back once it's done."));
    s.set_text("Goals", goals_text(quest, pairs_of(progress)));
    s.set_text("Pay", quest_pay_text(ctx.inventory ? ctx.inventory->catalogue : nullptr, quest));
    s.set_visible("Yes", shown.talk != Talk::under_way);
    s.set_text("Yes", shown.talk == Talk::hand_in ? "HAND IT IN" : shown.talk == Talk::offer ? "I'LL DO IT" : "");
    s.set_text("Later", shown.talk == Talk::under_way ? "GOODBYE" : "NOT NOW");
    s.set_visible("Other", entries.size() >= 2);
}

void quest_talk_yes(UiScriptContext& ctx, QuestLookup lookup) {
    if (const std::optional<TalkEntry> shown = shown_entry(ctx, lookup)) {
        const std::string name(shown->quest->name);
        if (shown->talk == Talk::offer) ctx.commands.push(UiCommand::Quest{take, name});
        if (shown->talk == Talk::hand_in) ctx.commands.push(UiCommand::Quest{hand_in, name});
    }
    ctx.commands.close_instance(ctx.screen.id);
}

void refresh_quest_hud(UiScriptContext& ctx, float dt, QuestLookup lookup) {
    OpenScreen& s = ctx.screen;
    const QuestJournal& quests = ctx.quests;
    for (std::size_t i = 0; i < hud_rows; ++i) {
        const QuestView* entry = i < quests.under_way.size() ? &quests.under_way[i] : nullptr;
        const QuestDef* quest = entry ? lookup(entry->name) : nullptr;
        const std::string title = numbered("Title_", i), goals = numbered("Goals_", i);
        s.set_visible(title, quest != nullptr);
        s.set_visible(goals, quest != nullptr);
        if (!quest) continue;
        s.set_text(title, quest->title);
        s.set_plain_text(goals, hud_goals(*quest, *entry));
    }
    auto first_text = [&](std::string QuestView::*field) -> const std::string* {
        for (const QuestView& v : quests.under_way)
            if (!(v.*field).empty()) return &(v.*field);
        return nullptr;
    };
    for (const auto& [name, field] : {std::pair{"Warn", &QuestView::warn}, std::pair{"Count", &QuestView::count}}) {
        const std::string* text = first_text(field);
        s.set_visible(name, text != nullptr);
        if (text) s.set_plain_text(name, *text);
    }

    const float serial = static_cast<float>(quests.notice_number) + 1.0f;
    const float old = s.value("old");
    float timer = s.value("since") + dt;
    if (old == 0.0f) {
        timer = notice_seconds;  // a standing notice is not news
    } else if (old != serial) {
        timer = 0.0f;
        float done = 0.0f;
        for (const auto& [name, times] : quests.done) done += static_cast<float>(times);
        for (const QuestView& v : quests.under_way) done += v.stage == QuestStage::Done ? 1.0f : 0.0f;
        ctx.commands.play_sound(done > s.value("finished") ? "quest_done" : "notice", 0.8f);
        s.set_value("finished", done);
    }
    s.set_value("old", serial);
    s.set_value("since", timer);
    s.set_visible("Note", timer < notice_seconds);
    s.set_plain_text("Note", quests.notice);
    s.set_opacity("Note", std::min(notice_seconds - timer, 1.0f));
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
    const std::optional<std::size_t> n = focused_number(ctx.screen, "Quest_");
    if (!n) return;
    ctx.screen.set_value("chosen", static_cast<float>(*n));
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

void talk_step(UiScriptContext& ctx, float) { refresh_quest_talk(ctx, code::quest); }

void talk_opened(UiScriptContext& ctx) {
    ctx.screen.set_value("which", 0);
    talk_step(ctx, 0.0f);
}

void talk_yes(UiScriptContext& ctx) { quest_talk_yes(ctx, code::quest); }
void talk_other(UiScriptContext& ctx) { ctx.screen.set_value("which", ctx.screen.value("which") + 1.0f); }

void hud_step(UiScriptContext& ctx, float dt) { refresh_quest_hud(ctx, dt, code::quest); }

// A mark fades out close in front of a goal, and somewhat far off.
void mark_step(UiScriptContext& ctx, float) {
    OpenScreen& s = ctx.screen;
    const float d = s.value("distance");
    const float fade = s.value("goal") > 0.5f ? smoothstep(3.0f, 9.0f, d) : 1.0f;
    s.set_opacity("Mark", d > 250.0f ? 0.75f * fade : fade);
    s.set_visible("Far", d > 15.0f);
}

constexpr UiHandler talk_handlers[] = {
    {"Opened", talk_opened},
    {"YesPressed", talk_yes},
    {"OtherPressed", talk_other},
    {"BackPressed", go_back},
};

constexpr UiHandler log_handlers[] = {
    {"Opened", log_opened},
    {"QuestPressed", quest_pressed},
    {"DropPressed", drop_pressed},
    {"BackPressed", go_back},
};

}  // namespace

void register_ui_quests(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "QuestTalk",
        .description = "Talking about quests to who gives or takes them: what they say (Says), what is asked (Goals) "
                       "and what it pays (Pay). YesPressed takes the quest or hands it in, OtherPressed goes on to "
                       "their next one, BackPressed leaves.",
        .handlers = talk_handlers,
        .per_frame = talk_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "QuestLog",
        .description = "The quests the player is on (buttons Quest_0 to Quest_5, QuestPressed chooses one) with the "
                       "chosen one's Name, Log, Goals and Pay, those done (DoneList) and their experience (Exp). "
                       "DropPressed, twice, gives the chosen one up, BackPressed closes it.",
        .handlers = log_handlers,
        .per_frame = log_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "QuestHud",
        .description = "The quests the player is on (Title_0 to Title_2 with Goals_0 to Goals_2), what one warns them "
                       "of (Warn), what one counts down to (Count, in the middle of the screen), and what just came of "
                       "one (Note) for a few seconds.",
        .per_frame = hud_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "QuestMark",
        .description = "A mark in the world: its Mark fades right in front of a goal and a little far off, its Far "
                       "(metres) shows from 15 m on.",
        .per_frame = mark_step,
    });
}

}  // namespace korvale::content
