/*
 * Turns what the login worker reports into changes to the game and a list of actions for the
 * caller to carry out. An outcome first goes through the account session, which reduces it to
 * news; the frame loop also brings news here directly from the session's poll. Text can replace
 * the status screen, a pass can start a connection, and other news changes nothing but the account
 * status the interface shows.
 */
#include "app/account_outcome.h"

#include "account/account_session.h"
#include "app/local_game.h"
#include "game/world/world.h"
#include "ui/runtime/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace korvale {

namespace {

const char* const default_player_name = "Player";

// Falls back to the default name both when no list is held and when the id is not in it. Ids are
// compared as unsigned, so a negative character becomes a huge number rather than matching a small
// one.
std::string player_name(const AccountSession& account, std::int64_t character) {
    if (!account.characters) return default_player_name;
    const auto found = std::find_if(
        account.characters->begin(), account.characters->end(),
        [character](const Character& c) { return c.id == static_cast<std::uint64_t>(character); });
    return found != account.characters->end() ? found->name : default_player_name;
}

void append(std::vector<GameAction>& to, std::vector<GameAction> more) {
    for (GameAction& action : more) to.push_back(std::move(action));
}

std::vector<GameAction> join_with(Game& game, PlayPass pass) {
    std::vector<GameAction> actions;
    const bool input_screen = game.ui && game.ui->any_screen_takes_input();
    if (!input_screen && game.state.status_text.empty()) return actions;  // nobody waits for it

    // Without an interface, only a status text can have led here, and there are no screens to
    // close.
    if (game.ui) {
        game.ui->process_commands(game.ui->next_input_screen_close(), game.world().content.ui_screens,
                                  game.world().shared_values, actions);
    }
    std::string name = player_name(game.account, pass.character);
    // With no connect function, the message takes the link's place, so start_connecting is still
    // called and is given the failure.
    LinkOutcome link = game.state.connect ? game.state.connect(pass.pass)
                                          : LinkOutcome{std::string("No way to reach the server.")};
    game.state.start_connecting(std::move(link), std::move(name), origin::Character{pass.character});
    // Added last, so the actions from closing the input screens are carried out first.
    append(actions, sync_listed_screens(game));
    return actions;
}

}  // namespace

AccountOutcome worker_ended() {
    return account::ended_report();
}

std::vector<GameAction> apply_account_outcome(Game& game, AccountOutcome outcome) {
    return follow_account_news(game, game.account.apply(std::move(outcome)));
}

std::vector<GameAction> follow_account_news(Game& game, AccountNews news) {
    if (game.ui) game.ui->account = game.account.status();
    if (const auto* error = std::get_if<std::string>(&news)) {
        // A message: on a status screen it takes the screen's place; otherwise the note has it.
        if (!game.state.status_text.empty()) {
            game.state.status_text = fmt::format("{}\n\nEsc: back", *error);
            game.state.rejoin.next_try.reset();
        }
        return {};
    }
    if (auto* pass = std::get_if<PlayPass>(&news)) return join_with(game, std::move(*pass));
    return {};
}

}  // namespace korvale
