#pragma once
// What the shell does with the login worker's one reply.
//
// The reply's parts are applied in order: a new login is kept (only where an account service is
// configured), a character list replaces the kept one, and an error becomes the account's note
// (forgetting the login when the service said it no longer holds). Then the frame carries out what
// the reply asks of the game: an error shown on a status screen as "{}\n\nEsc: back", which also ends
// getting back in; or a pass, used only while a screen takes input or a status text shows, which
// closes the input screens and joins the server as the pass's character ("Player" when that
// character is not in the list). A pass that comes with an error is dropped.

#include "account/account_outcome.h"
#include "account/account_session.h"
#include "game/play/play_step.h"
#include "ui/runtime/game_action.h"

#include <vector>

namespace korvale {

// The reply of a worker that ended without sending one: the service can't be reached.
AccountOutcome worker_ended();
// Ends the waiting for the worker and applies its reply; the answer is what the game actions the
// reply produced (closing screens, listing screens after a join).
[[nodiscard]] std::vector<GameAction> apply_account_outcome(Game& game, AccountOutcome outcome);
// What the frame does with the session's news of a report: shows an error, or joins with a pass.
[[nodiscard]] std::vector<GameAction> follow_account_news(Game& game, AccountNews news);

}  // namespace korvale
