#pragma once
// Where the interface's game actions for the account and the world go.
//
// An account request is submitted to the session; a party, quest or chat action becomes the
// matching player request, sent reliably over the connection's link, and is dropped without a
// connection. Either way the action is used up; every other action stays with the application.

#include "account/account_session.h"
#include "udp/transport.h"
#include "ui/runtime/game_action.h"

namespace korvale::client {

// `link` is the transport of the client's connection to a world, none without one. The answer is
// whether the application must still carry the action out itself.
bool forward_game_action(AccountSession& session, Transport* link, const GameAction& action);

}  // namespace korvale::client
