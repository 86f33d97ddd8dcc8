// The character screen: the account's characters in a row of up to four places over the title scene.
// Without an account service its Enter starts the local game of "Dunes".

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/characters_common.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {
namespace {

using namespace ui_script;

// Place_0 to Place_3 are the elements this code touches; refresh_places loops over exactly this
// many, whatever limit the account reports.
constexpr std::size_t places = 4;

// What the focused element's name says: no place, an empty place, or a place holding a character.
struct PlaceOfFocus {
    // Counted from zero, and kept for an empty place too.
    std::size_t index = 0;
    std::optional<Character> character;  // none: an empty place
};

// Answers nothing while the character list is not there, or when the focus is on no element of
// this prefix. An index at or past the end of the list is an empty place: with two characters,
// Place_1 gives the second one and Place_2 gives index 2 without a character.
std::optional<PlaceOfFocus> place_of_focus(const UiScriptContext& ctx, std::string_view prefix) {
    if (!ctx.account.characters) return std::nullopt;
    const std::optional<std::size_t> number = focused_number(ctx.screen, prefix);
    if (!number) return std::nullopt;
    const std::size_t index = *number;
    const std::vector<Character>& list = *ctx.account.characters;
    if (index >= list.size()) return PlaceOfFocus{index, std::nullopt};
    return PlaceOfFocus{index, list[index]};
}

// Rewrites the whole row and the buttons below it from the account's state, so no handler has to
// update an element itself. It also corrects the stored choice, on which enter_pressed and
// place_pressed rely.
void refresh_places(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const AccountStatus& account = ctx.account;
    // Something for the reference below to bind to when there is no list; the row then looks the
    // same as for an account with no characters.
    static const std::vector<Character> none;
    const std::vector<Character>& list = account.characters ? *account.characters : none;
    const std::size_t count = list.size();
    const std::uint64_t most = account.most;
    // A choice past the end falls back to the last character: with 3 left, a stored 3 becomes 2.
    // The count of 0 is taken apart because count - 1 would wrap round.
    const std::size_t chosen = std::min(whole(s.value("chosen")), count > 0 ? count - 1 : 0);
    s.set_value("chosen", static_cast<float>(chosen));
    for (std::size_t i = 0; i < places; ++i) {
        const std::string place = numbered("Place_", i), model = numbered("Model_", i),
                          name = numbered("Name_", i), del = numbered("Delete_", i);
        // The account's limit decides which places exist: with a limit of 3, Place_3 is hidden.
        s.set_visible(place, i < most);
        s.set_enabled(place, !account.busy);
        s.set_text(place, i < count ? "" : "+ NEW");
        s.set_visible(model, i < count);
        s.set_visible(name, i < count);
        s.set_visible(del, i < count);
        s.set_enabled(del, !account.busy);
        // Everything below reads list[i], so empty places must leave here.
        if (i >= count) continue;
        if (Element* e = s.element(model))
            if (auto* m = std::get_if<ModelProps>(&e->kind)) m->mesh = std::string(character_look(list[i].look));
        s.set_plain_text(name, list[i].name);  // the service's name, shown as it is
        light_card(s, model, name, i == chosen, dt);
    }
    if (most > 0) {
        s.set_text("Count", fmt::format("{} OF {} CHARACTERS", count, most));
    } else {
        s.set_text("Count", "");
    }
    const bool log_in_first = account.service && !account.logged_in;
    s.set_text("Enter", log_in_first ? "LOG IN" : "ENTER WORLD");
    // Hidden only for a logged-in account with no characters, which includes the time before the
    // list arrives.
    s.set_visible("Enter", !(account.service && account.logged_in && count == 0));
    s.set_enabled("Enter", !account.busy);
    s.set_visible("LogOut", account.logged_in);
    // The focus goes to Enter once, when the first characters appear. Without the "shown" mark it
    // would be pulled back there on each frame, and the player could not reach a place or its
    // delete button.
    if (count > 0 && s.value("shown") == 0.0f) {
        s.set_value("shown", 1);
        s.focus("Enter");
    }
}

// Runs each frame: logged out it offers the login, logged in it first gets the list, then sends a
// player without characters to NewCharacter, and otherwise draws the row and the note.
void characters_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const AccountStatus& account = ctx.account;
    if (!account.logged_in) {
        // Login opens by itself once per logged-out spell, so closing it does not bring it
        // straight back. The mark is cleared once logged in, and a later logout asks again.
        if (account.service && s.value("asked") == 0.0f) {
            s.set_value("asked", 1);
            ctx.commands.open_screen("Login");
        }
        refresh_places(ctx, dt);
        s.set_text("Note", "");
        return;
    }
    s.set_value("asked", 0);
    if (!account.characters) {
        // This is reached every frame, so a request under way or a message still standing holds
        // back another one.
        if (!account.busy && account.message.empty())
            ctx.commands.push(UiCommand::Account{AccountRequest{AccountRequest::ListCharacters{}}});
    } else if (account.characters->empty()) {
        ctx.commands.open_screen("NewCharacter");
        return;
    }
    refresh_places(ctx, dt);
    if (account.busy) {
        s.set_text("Note", "ONE MOMENT...");
    } else {
        s.set_plain_text("Note", account.message);
    }
}

// Fills the row before the first per-frame step, handing light_card a whole second as its time
// step.
void opened(UiScriptContext& ctx) {
    ctx.screen.set_visible("Quit", true);
    ctx.screen.set_visible("Download", false);
    refresh_places(ctx, 1.0f);
}

// Also the second press on a chosen place. The order matters: no service means a local game, and
// only with a service does being logged out lead to Login.
void enter_pressed(UiScriptContext& ctx) {
    const AccountStatus& account = ctx.account;
    if (!account.service) {
        ctx.commands.close_screen("Characters");
        ctx.commands.close_screen("Title");
        ctx.commands.push(UiCommand::EnterWorld{"Dunes"});
        return;
    }
    if (!account.logged_in) {
        ctx.commands.open_screen("Login");
        return;
    }
    const std::size_t chosen = whole(ctx.screen.value("chosen"));
    // The choice is checked against the list as it is now, since an index past its end must not be
    // read.
    if (account.characters && chosen < account.characters->size()) {
        const auto id = static_cast<std::int64_t>((*account.characters)[chosen].id);
        ctx.commands.push(UiCommand::Account{AccountRequest{AccountRequest::Play{id}}});
    }
}

// With character 0 chosen, a first press on Place_2 only moves the choice to 2; a second press
// finds it equal and plays.
void place_pressed(UiScriptContext& ctx) {
    const std::optional<PlaceOfFocus> place = place_of_focus(ctx, "Place_");
    if (!place) return;
    if (!place->character) {
        ctx.commands.open_screen("NewCharacter");
        return;
    }
    if (whole(ctx.screen.value("chosen")) != place->index) {
        ctx.screen.set_value("chosen", static_cast<float>(place->index));
        return;
    }
    enter_pressed(ctx);
}

// Deletes nothing itself: it hands the name to the DeleteCharacter screen.
void delete_pressed(UiScriptContext& ctx) {
    const std::optional<PlaceOfFocus> place = place_of_focus(ctx, "Delete_");
    if (!place || !place->character) return;
    Values values;
    values.set_text("name", place->character->name);
    ctx.commands.push(UiCommand::OpenScreenWith{"DeleteCharacter", std::move(values)});
}

void quit_pressed(UiScriptContext& ctx) { ctx.commands.push(UiCommand::Quit{}); }
void download_pressed(UiScriptContext& ctx) { ctx.commands.push(UiCommand::Download{}); }

constexpr UiHandler handlers[] = {
    {"Opened", opened},
    {"PlacePressed", place_pressed},
    {"EnterPressed", enter_pressed},
    {"DeletePressed", delete_pressed},
    {"LogOutPressed", log_out_pressed},
    {"QuitPressed", quit_pressed},
    {"DownloadPressed", download_pressed},
};

}  // namespace

void register_ui_characters(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Characters",
        .description =
            "On the title screen: the player's characters in a row, a place each (a button Place_0 to Place_3 with "
            "Model_, Name_ and Delete_ of the same number): PlacePressed chooses the one there (pressed again: "
            "plays as it), or where nobody is opens NewCharacter, as it does by itself for who has none. "
            "EnterPressed plays as the chosen one (logged out: opens Login, as it does by itself at first; with no "
            "account service: plays alone), DeletePressed asks in DeleteCharacter first. Count says how many of "
            "how many, Note what is going on or wrong. LogOutPressed logs out, QuitPressed quits; in a browser "
            "DownloadPressed gets the game for Windows instead.",
        .handlers = handlers,
        .per_frame = characters_step,
    });
}

}  // namespace korvale::content
