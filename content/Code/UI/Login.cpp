// The account forms Login and Register: a name and a password handed to the account link, progress
// and errors in Note, and the character screen once a login is held.
//
// The password is read from its field only to be moved into the request; it is never written to a
// text, a screen value or a message.

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

void push_account(UiScriptContext& ctx, AccountRequest::Body body) {
    ctx.commands.push(UiCommand::Account{AccountRequest{std::move(body)}});
}

// Note shows the form's own message, and the field that needs the player's attention takes the focus.
void show_note(UiScriptContext& ctx, std::string_view element, std::string_view message) {
    // Clearing asked stops login_step from replacing this message with the account's own on the
    // next frame.
    ctx.screen.set_value("asked", 0);
    ctx.screen.set_text("Note", message);
    ctx.screen.focus(element);
}

// Both forms use this handler, but ByAddress is touched only on Login.
void opened(UiScriptContext& ctx) {
    if (ctx.screen.name == "Login") ctx.screen.set_visible("ByAddress", ctx.account.by_address);
}

void log_in_pressed(UiScriptContext& ctx) {
    if (ctx.account.busy) return;
    std::string name = trimmed(ctx.screen.text_of("Name"));
    // Unlike the name, the password isn't trimmed: spaces at its ends count as part of it.
    std::string password = ctx.screen.text_of("Password");
    if (name.empty()) return show_note(ctx, "Name", "TYPE YOUR NAME FIRST");
    if (password.empty()) return show_note(ctx, "Password", "AND YOUR PASSWORD");
    // asked marks that this form has a request out. Only then does login_step write Note or move
    // on to the characters.
    ctx.screen.set_value("asked", 1);
    push_account(ctx, AccountRequest::LogIn{std::move(name), std::move(password)});
}

void browser_pressed(UiScriptContext& ctx) {
    // Tested before busy, so a second press can still cancel the wait even if the account also
    // reports itself busy.
    if (ctx.account.browser_waiting) {
        ctx.screen.set_value("asked", 0);
        ctx.screen.set_text("Note", "");
        push_account(ctx, AccountRequest::Cancel{});
        return;
    }
    if (ctx.account.busy) return;
    ctx.screen.set_value("asked", 1);
    push_account(ctx, AccountRequest::Browser{});
}

void register_pressed(UiScriptContext& ctx) { ctx.commands.open_screen("Register"); }

void by_address_pressed(UiScriptContext& ctx) {
    // Cancels first, so that a login still under way isn't left running once the player has turned
    // to joining by address.
    push_account(ctx, AccountRequest::Cancel{});
    ctx.commands.close_screen("Login");
    ctx.commands.open_screen("JoinServer");
}

void back_pressed(UiScriptContext& ctx) {
    push_account(ctx, AccountRequest::Cancel{});
    ctx.commands.back();
}

void create_pressed(UiScriptContext& ctx) {
    if (ctx.account.busy) return;
    std::string name = trimmed(ctx.screen.text_of("Name"));
    std::string password = ctx.screen.text_of("Password");
    if (name.empty()) return show_note(ctx, "Name", "TYPE A NAME FIRST");
    if (password.empty()) return show_note(ctx, "Password", "AND A PASSWORD");
    // Only the repeated password is cleared and focused; the name and the first password stay, so
    // just one field has to be typed again.
    if (ctx.screen.text_of("Again") != password) {
        ctx.screen.set_text("Again", "");
        return show_note(ctx, "Again", "THOSE TWO PASSWORDS DIFFER. TYPE IT AGAIN");
    }
    ctx.screen.set_value("asked", 1);
    push_account(ctx, AccountRequest::Register{std::move(name), std::move(password)});
}

// Serves both forms and follows the account's status frame by frame after a request. Until asked
// is set it leaves Note alone, so the messages from show_note stay readable.
void login_step(UiScriptContext& ctx, float) {
    OpenScreen& s = ctx.screen;
    const AccountStatus& account = ctx.account;
    if (s.name == "Login") s.set_text("Browser", account.browser_waiting ? "NOT AFTER ALL" : "GOOGLE, OR IN THE BROWSER");
    if (s.value("asked") < 0.5f) return;
    // Checked first, so a finished login wins over any waiting text. asked is cleared to keep
    // Characters from being opened twice, and both forms are closed because Register is opened
    // from Login and Login may still be open beneath it.
    if (account.logged_in) {
        s.set_value("asked", 0);
        ctx.commands.close_screen("Login");
        ctx.commands.close_screen("Register");
        ctx.commands.open_screen("Characters");
        return;
    }
    // The browser wait comes before busy, so the player gets the more useful instruction when both
    // are set.
    if (account.browser_waiting) {
        s.set_text("Note", "LOG IN IN YOUR BROWSER, THEN COME BACK HERE");
    } else if (account.busy) {
        s.set_text("Note", "ONE MOMENT...");
    } else {
        // Reached when the request has ended without a login. asked stays set, so the message is
        // kept up to date until the next press changes it.
        s.set_plain_text("Note", account.message);  // the service's words, shown as they are
    }
}

constexpr UiHandler login_handlers[] = {
    {"Opened", opened},
    {"LogInPressed", log_in_pressed},
    {"BrowserPressed", browser_pressed},
    {"RegisterPressed", register_pressed},
    {"ByAddressPressed", by_address_pressed},
    {"BackPressed", back_pressed},
};
// Register shares opened, back_pressed and login_step with Login; only the button that sends the
// request differs.
constexpr UiHandler register_handlers[] = {
    {"Opened", opened},
    {"CreatePressed", create_pressed},
    {"BackPressed", back_pressed},
};

}  // namespace

void register_ui_login(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Login",
        .description =
            "Logging in: LogInPressed (the button, Enter in Password) asks with Name and Password, RegisterPressed "
            "opens Register, BrowserPressed opens the player's browser on the login page (Google, or a password) "
            "and waits for them there (pressed again it gives up), ByAddressPressed JoinServer (its button shows "
            "only where servers may be open), BackPressed closes it. Note says what is going on or wrong; once "
            "logged in, Characters opens instead.",
        .handlers = login_handlers,
        .per_frame = login_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "Register",
        .description =
            "Making an account: CreatePressed (the button, Enter in Again) asks with Name and Password, if Again "
            "is the same, BackPressed closes it. Note says what is going on or wrong; once made and logged in, "
            "Characters opens instead.",
        .handlers = register_handlers,
        .per_frame = login_step,
    });
}

}  // namespace korvale::content
