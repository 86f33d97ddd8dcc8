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

std::string player_name(const AccountSession& account, std::int64_t character) {
    if (!account.characters) return default_player_name;
    const auto found = std::find_if(account.characters->begin(), account.characters->end(),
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

    if (game.ui) {
        game.ui->process_commands(game.ui->next_input_screen_close(), game.world().content.ui_screens,
                                  game.world().shared_values, actions);
    }
    std::string name = player_name(game.account, pass.character);
    LinkOutcome link = game.state.connect ? game.state.connect(pass.pass)
                                          : LinkOutcome{std::string("No way to reach the server.")};
    game.state.start_connecting(std::move(link), std::move(name), origin::Character{pass.character});
    append(actions, sync_listed_screens(game));
    return actions;
}

}  // namespace

AccountOutcome worker_ended() {
    return AccountOutcome{.error = AccountError{.text = account::unreachable("the thread ended")}};
}

std::vector<GameAction> apply_account_outcome(Game& game, AccountOutcome outcome) {
    AccountSession& account = game.account;
    account.stop_worker();

    if (outcome.session) account.keep_login(std::move(*outcome.session));
    if (outcome.characters) {
        account.characters = std::move(outcome.characters->list);
        account.most = outcome.characters->most;
    }
    if (outcome.error && outcome.error->logged_out) account.forget_login();
    if (outcome.error) account.note = outcome.error->text;
    if (game.ui) game.ui->account = account.status();

    if (outcome.error) {
        // A message: on a status screen it takes the screen's place; otherwise the note has it.
        if (!game.state.status_text.empty()) {
            game.state.status_text = fmt::format("{}\n\nEsc: back", outcome.error->text);
            game.state.rejoin.next_try.reset();
        }
        return {};
    }
    if (outcome.pass) return join_with(game, std::move(*outcome.pass));
    return {};
}

}  // namespace korvale
