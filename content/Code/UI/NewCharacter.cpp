// The new-character form: a card for each look, a name, and the request that makes the character and
// plays as it.

#include "code/registry.h"
#include "content/Code/UI/characters_common.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

void refresh_cards(OpenScreen& s, float dt) {
    const std::size_t chosen = whole(s.value("chosen"));
    std::size_t i = 0;
    for (const std::string_view look : character_looks) {
        light_card(s, std::string(look) + "_Model", std::string(look) + "_Label", i == chosen, dt);
        ++i;
    }
}

void play(UiScriptContext& ctx, std::uint64_t id) {
    ctx.commands.push(UiCommand::Account{AccountRequest{AccountRequest::Play{static_cast<std::int64_t>(id)}}});
}

void opened(UiScriptContext& ctx) {
    ctx.commands.close_screen("Characters");
    ctx.commands.close_screen("Login");
    ctx.commands.close_screen("Register");
    refresh_cards(ctx.screen, 1.0f);
    ctx.screen.set_visible("Back", ctx.account.characters && !ctx.account.characters->empty());
}

void choose_pressed(UiScriptContext& ctx) {
    const std::optional<std::string> focused = ctx.screen.focused_name();
    if (!focused) return;
    std::size_t i = 0;
    for (const std::string_view look : character_looks) {
        if (*focused == look) ctx.screen.set_value("chosen", static_cast<float>(i));
        ++i;
    }
}

void enter_pressed(UiScriptContext& ctx) {
    if (ctx.account.busy) return;
    OpenScreen& s = ctx.screen;
    std::string name = trimmed(s.text_of("Name"));
    if (name.empty()) {
        s.set_value("own_note", 1);
        s.set_text("Note", "TYPE A NAME FIRST");
        s.focus("Name");
        return;
    }
    s.set_value("own_note", 0);
    if (const std::optional<std::uint64_t> id = find_character(ctx.account, name)) {
        play(ctx, *id);
        return;
    }
    s.set_value("entering", 1);
    const std::string_view look = whole(s.value("chosen")) == 0 ? character_looks[0] : character_looks[1];
    ctx.commands.push(
        UiCommand::Account{AccountRequest{AccountRequest::CreateCharacter{std::move(name), std::string(look)}}});
}

void back_pressed(UiScriptContext& ctx) {
    ctx.commands.close_screen("NewCharacter");
    ctx.commands.open_screen("Characters");
}

void new_character_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const AccountStatus& account = ctx.account;
    if (!account.logged_in) {
        ctx.commands.close_screen("NewCharacter");
        ctx.commands.open_screen("Characters");
        return;
    }
    refresh_cards(s, dt);
    const float e = s.value("entering");
    bool waiting = false;
    if (e == 1.0f) {
        s.set_value("entering", 2);
        waiting = account.busy;
    } else if (e > 1.0f && !account.busy) {
        if (const std::optional<std::uint64_t> id = find_character(account, trimmed(s.text_of("Name")))) {
            s.set_value("entering", 0);
            play(ctx, *id);
        } else if (!account.message.empty()) {
            s.set_value("entering", 0);
        }
    } else if (account.busy) {
        waiting = true;
    }
    const bool own = !waiting && s.value("entering") <= 0.0f;
    if (!own) {
        s.set_text("Note", "ONE MOMENT...");
    } else if (!account.message.empty()) {
        s.set_plain_text("Note", account.message);
    } else if (s.value("own_note") == 0.0f) {
        s.set_text("Note", "");
    }
}

constexpr UiHandler handlers[] = {
    {"Opened", opened},
    {"ChoosePressed", choose_pressed},
    {"EnterPressed", enter_pressed},
    {"BackPressed", back_pressed},
    {"LogOutPressed", log_out_pressed},
};

}  // namespace

void register_ui_new_character(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "NewCharacter",
        .description =
            "Making a character: a card for each look (a button called like the class, its Model \"<class>_Model\" "
            "and its Text \"<class>_Label\"): ChoosePressed chooses the one pressed, which glows while the others "
            "go grey. EnterPressed (the button, Enter in Name) makes the character and plays as it. Note says what "
            "is going on or wrong. BackPressed goes back, LogOutPressed logs out.",
        .handlers = handlers,
        .per_frame = new_character_step,
    });
}

}  // namespace korvale::content
