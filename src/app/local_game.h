#pragma once
// The local game and the game actions the shell carries out.
//
// The program always plays through a host, even alone: a local game runs a host's world and the
// client's copy of it in one process, joined by the in-process link, or by the simulated link when
// the game's line conditions ask for delay, jitter or loss. The host belongs to the connection's
// `Local` origin, so dropping the connection ends it.
//
// Texts on standard error: "network simulation: {}" (the simulated line failed; the game falls back
// to the in-process line), "no map '{}' in content/Maps" and a map's load error. A map that fails to
// load with a text shows it as the status text "{}\n\nEsc: back", so that Escape starts a local game
// again; one that fails without a text starts the local game.

#include "app/local_link.h"
#include "base/result.h"
#include "game/client/connection.h"
#include "game/play/play_step.h"
#include "udp/sim_link.h"
#include "ui/runtime/game_action.h"
#include "ui/runtime/update.h"

#include <memory>
#include <string_view>
#include <vector>

namespace korvale {

// How many host and client frames of 1/60 s a new local game runs before its first frame.
inline constexpr int local_warm_up_frames = 10;

// A local game's host and the client's connection to it.
struct LocalLine {
    std::shared_ptr<Host> host;
    ClientConnection connection;
};

// The line a local game plays over when its line conditions ask for one: a network host around a copy
// of the client world, which makes the player's actor when the player joins, and the client joining it
// through the simulated link over `link` with the settings' line conditions. `clock` is the simulated
// link's (the monotonic clock when empty). Fails with the content fingerprint's or the connection's text.
Result<LocalLine> simulated_line(World& client, const ProjectSettings& settings, LocalLink& link,
                                 SimLink::Clock clock = {});

// Starts a local game on the client world's current map, replacing any connection and host; clears
// the status text and resets the camera.
void start_local(Game& game);
// Carries out the actions in order: the account's go to the account session and the world's (party,
// quest, chat) to the connection; the shell's own (enter world, quit, join by address) are done here;
// the rest are dropped. The answer is whether the program is to quit.
[[nodiscard]] bool carry_out_actions(Game& game, std::vector<GameAction> actions);
// Opens the named screen at once; the answer is what opening it produced.
std::vector<GameAction> open_screen(Game& game, std::string_view name);
// What the host told the connection for the interface: the party, the quest journal and marks, and
// the chat lines received since the last call (moved out of the connection's log).
void copy_host_state(ClientConnection& connection, UiFrameInputs& in);
// Brings the player's listed screens up to date; the answer is what that produced.
std::vector<GameAction> sync_listed_screens(Game& game);

}  // namespace korvale
