// The inventory screen's texts: what the item under the mouse is, how to use the screen, a locked
// slot, and what was just dropped onto the ground. The Slot elements do the moving themselves.

#include <cmath>

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/edit/edit.h"

namespace korvale::content {
namespace {

using namespace ui_script;

constexpr float drop_note_seconds = 2.0f;

std::string label_of(const ItemClass& c) { return c.label.empty() ? c.name : c.label; }

// Picks the texts by priority: the item under the mouse, then a drop note still running, then a
// locked slot, then the general help. Each case returns early, so the order of the blocks is the
// priority.
void inventory_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    // The countdown runs even while an item is hovered, so hovering doesn't prolong the note's
    // time. It is stored no lower than zero.
    const float left = s.value("said") - dt;
    s.set_value("said", std::max(left, 0.0f));
    const std::optional<std::string>& hovered = ctx.slot_under_mouse;
    if (hovered && ctx.inventory) {
        if (const std::optional<InventoryView::Item> item = ctx.inventory->item_at(*hovered)) {
            const ItemStack& stack = *item->stack;
            const ItemClass& c = *item->item_class;
            std::string name = edit::upper(label_of(c));
            if (stack.count >= 2) name += fmt::format(" x{}", stack.count);
            std::string text = edit::upper(c.description);
            if (c.purse > 0.0f) text += fmt::format(" HOLDS {} SCRAP.", round_half_away(stack.money));
            if (!stack.holds.empty()) {
                // Empty places count towards the total but not as filled: a bag of eight places
                // with three in use reads 3/8 IN IT.
                const auto filled = std::count_if(stack.holds.begin(), stack.holds.end(),
                                                  [](const std::optional<ItemStack>& h) { return h.has_value(); });
                text += fmt::format(" {}/{} IN IT.", filled, stack.holds.size());
            }
            s.set_plain_text("ItemName", name);
            s.set_plain_text("ItemText", text);
            return;
        }
    }
    // Nothing is written while time remains, so the texts last set stay as they are.
    if (left > 0.0f) return;
    // The screen can show a slot whose path the inventory doesn't have at the moment. An empty
    // slot that does exist falls through to the help text.
    if (hovered && ctx.inventory && !ctx.inventory->has_path(*hovered)) {
        s.set_text("ItemName", "LOCKED");
        s.set_text("ItemText", "WEAR A BAG OR POUCH THAT GIVES THIS SLOT.");
        return;
    }
    s.set_text("ItemName", "");
    s.set_text("ItemText", "DRAG ITEMS BETWEEN SLOTS. DRAG OUT OF THE WINDOW TO DROP. DOUBLE-CLICK TO USE.");
}

void close(UiScriptContext& ctx) { ctx.commands.close_screen(ctx.screen.name); }

// Speaks only for drops that landed on no slot; a drop with a target is a move between slots. The
// item is looked up at its source path, so this relies on the inventory view still holding it
// there when the handler runs.
void dropped(UiScriptContext& ctx) {
    if (!ctx.last_drop || ctx.last_drop->target || !ctx.inventory) return;
    const std::optional<InventoryView::Item> item = ctx.inventory->item_at(ctx.last_drop->source);
    if (!item) return;
    std::string name = label_of(*item->item_class);
    if (item->stack->count >= 2) name = fmt::format("{} x{}", name, item->stack->count);
    ctx.screen.set_text("ItemName", "");
    // The count is added before the upper-casing here, so three of "Nail" read DROPPED NAIL X3 ON
    // THE GROUND.
    ctx.screen.set_plain_text("ItemText", fmt::format("DROPPED {} ON THE GROUND.", edit::upper(name)));
    // Starts the countdown that keeps inventory_step from replacing this note with the help text
    // on the next frame.
    ctx.screen.set_value("said", drop_note_seconds);
}

constexpr UiHandler handlers[] = {{"Close", close}, {"Dropped", dropped}};

}  // namespace

void register_ui_inventory(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Inventory",
        .description = "The inventory screen: Close closes it; every frame ItemName and ItemText say what the item "
                       "under the mouse is (or how to use the screen), and Dropped (a Slot's on_drop) says what went "
                       "onto the ground.",
        .handlers = handlers,
        .per_frame = inventory_step,
    });
}

}  // namespace korvale::content
