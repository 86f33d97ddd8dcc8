#pragma once
// The texts the quest screens build from a quest's fixed data and the player's progress on it, and the
// quest log's refresh with the quest lookup passed in (the registry's in the game).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/registry.h"
#include "inventory/item_class.h"
#include "ui/runtime/runtime.h"

namespace korvale::content::quest_text {

using QuestGoalPair = std::pair<std::uint32_t, std::uint32_t>;  // done, needed
using QuestLookup = const QuestDef* (*)(std::string_view name);

// "TEXT (DONE)" once met, the text alone when one is needed, else "TEXT (DONE/NEEDED)".
std::string goal_line(std::string_view text, QuestGoalPair pair);
// One "- " line per regular goal, the bonus goal's "- FOR MORE PAY: " line, then "LOST IF: " when the
// quest can be lost; a goal without a pair counts none done.
std::string goals_text(const QuestDef& quest, const std::vector<QuestGoalPair>& pairs);
// "N SCRAP", "N LABEL" per item and "N EXPERIENCE", joined with ", "; the items' labels come from the
// catalogue, or are their class names without one.
std::string pay_text(const ItemCatalogue* catalogue, float money, const std::vector<QuestItems>& items,
                     std::uint32_t experience);
// The quest's pay, then its bonus pay on a "FOR MORE PAY: " line when it has a bonus goal.
std::string quest_pay_text(const ItemCatalogue* catalogue, const QuestDef& quest);

// The quest log's per-frame refresh of its open screen.
void refresh_quest_log(UiScriptContext& ctx, QuestLookup lookup);

// The quest talk's per-frame refresh (it closes the talk when the talk target has nothing to say), and
// its YesPressed: takes the quest shown or hands it in, then closes the talk.
void refresh_quest_talk(UiScriptContext& ctx, QuestLookup lookup);
void quest_talk_yes(UiScriptContext& ctx, QuestLookup lookup);

// The quest HUD's per-frame refresh: the first three quests, the first warning and countdown, and the
// notice for five seconds with a sound when it is new.
void refresh_quest_hud(UiScriptContext& ctx, float dt, QuestLookup lookup);

}  // namespace korvale::content::quest_text
