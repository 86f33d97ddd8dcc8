// The HUD's button bar: opens the inventory and the quest log, and sounds when the player picks
// something up.

#include "code/registry.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/runtime/runtime.h"

namespace korvale::content {
namespace {

// Detects a pickup by comparing the carried weight with the one stored on the screen a frame
// earlier.
void inventory_button_step(UiScriptContext& ctx, float) {
    const float weight = ctx.bound.number("weight");
    const float old = ctx.screen.value("weight");
    // A rise from zero is silent, so the first frame, with no weight stored yet, makes no sound
    // for what is already carried. The 0.001 margin ignores rounding noise: 12.0 to 12.5 sounds,
    // 12.5 to 12.0 doesn't.
    if (old > 0.0f && weight > old + 0.001f) ctx.commands.play_sound("item_pickup", 0.7f);
    // Stored on every frame, falls included, so a pickup after a drop is measured from the lower
    // weight.
    ctx.screen.set_value("weight", weight);
}

void open(UiScriptContext& ctx) { ctx.commands.open_screen("Inventory"); }
void quests(UiScriptContext& ctx) { ctx.commands.open_screen("QuestLog"); }

constexpr UiHandler handlers[] = {{"Open", open}, {"Quests", quests}};

}  // namespace

void register_ui_inventory_button(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "InventoryButton",
        .description = "Open (the Open button's on_click) opens the Inventory screen, as the I key does; the I key or "
                       "its X closes it. Quests (the Quests button's) opens the QuestLog screen, as the L key does; L "
                       "or its BACK closes it. It sounds when the player picks something up (their weight grows).",
        .handlers = handlers,
        .per_frame = inventory_button_step,
    });
}

}  // namespace korvale::content
