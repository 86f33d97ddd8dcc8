// The question before a character is deleted; opened with the text "name".

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/runtime/runtime.h"

namespace korvale::content {
namespace {

// While an account request is running the press does nothing and the question stays open, so it
// can be pressed again afterwards.
void yes_pressed(UiScriptContext& ctx) {
    if (ctx.account.busy) return;
    const std::string name = ctx.screen.opening_name().value_or("");
    if (ctx.account.characters) {
        for (const Character& c : *ctx.account.characters) {
            if (c.name != name) continue;
            // The request carries the character's id; the name only serves to find it in the list.
            ctx.commands.push(UiCommand::Account{
                AccountRequest{AccountRequest::DeleteCharacter{static_cast<std::int64_t>(c.id)}}});
            // Stops at the first match, so one press sends at most one request.
            break;
        }
    }
    // Reached without waiting for the request's outcome, and also when the list is absent or holds
    // no such name; in those cases nothing is deleted.
    ctx.commands.back();
}


constexpr UiHandler handlers[] = {{"YesPressed", yes_pressed}, {"NoPressed", ui_script::go_back}};

}  // namespace

void register_ui_delete_character(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "DeleteCharacter",
        .description = "Asks before a character is deleted: Characters opens it with the word name. YesPressed "
                       "deletes it, NoPressed (or Esc) closes it.",
        .handlers = handlers,
    });
}

}  // namespace korvale::content
