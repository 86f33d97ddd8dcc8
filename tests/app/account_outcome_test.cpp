// The login worker's reply as the frame applies it, handed in directly: a kept login only with an
// account service, a message that takes a status screen's place and drops a pass with it, a pass
// for a character not in the list, a worker that ended without a reply.

#include "app/account_outcome.h"

#include "account/account_session.h"
#include "app/local_game.h"
#include "app/local_link.h"
#include "tests/app/bundled_game.h"
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "code/registry.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"
#include "ui/runtime/runtime.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace korvale {
namespace {

// Serves twice: as the service's base address in the settings, and to find the saved token when
// the store is read back below.
const char* const base = "https://accounts.example";

// The bundled game with its interface, an account session over an in-memory store (with a service
// when asked) and links that reach nothing but a local queue.
Game account_game(bool service, std::shared_ptr<credentials::MemoryStore> store) {
    Game game = app_test::bundled_game_with_interface();
    ProjectSettings settings;
    if (service) settings.accounts = base;
    game.account = AccountSession::open(settings, {}, store);
    game.account.busy = true;  // the worker ran
    // The pass is ignored, so any bytes will do for a join, and the hook itself owns the link.
    game.state.connect = [link = LocalLink()](const Bytes&) mutable { return LinkOutcome{link.connect()}; };
    return game;
}

// The cases use 9 for a character in this list and 42 for one that isn't.
Characters two_characters() {
    return Characters{.list = {Character{.id = 7, .name = "Ann", .look = "MainCharacter"},
                               Character{.id = 9, .name = "Bo", .look = "MainCharacter"}},
                      .most = 3};
}

TEST(AccountOutcome, TheFrameAppliesTheWorkersReply) {
    testing::internal::CaptureStderr();
    // `worker_ended` also writes a line to stderr, so it's called once, ahead of the table, with
    // the output captured.
    const AccountOutcome ended = worker_ended();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "account service: the thread ended\n");
    const std::string unreachable = "The login service can't be reached. Try again in a moment.";

    // The first fields set the scene and the later ones say what must hold afterwards. The
    // defaults mean nothing given and nothing expected, so a row names only what differs.
    // `characters_listed` does both: it fills the list before and expects it after.
    struct Case {
        const char* what;
        bool service = false;
        std::string status_text = {};  // a join waits: "Connecting..."
        bool input_screen = false;     // the character screen is open
        AccountOutcome outcome = {};
        bool logged_in = false;
        std::optional<std::string> saved = {};
        std::string note = {};
        std::string status_after = {};
        std::optional<std::string> joined_as = {};
        bool characters_listed = false;
    };
    // The passes that lead to a join here arrive with the character screen open; with neither that
    // screen nor a status text the pass is dropped. An error in the same reply wins over the pass,
    // but the token and the characters that came with it are still kept.
    const Case cases[] = {
        {.what = "a token without a base address is dropped", .outcome = {.session = "secret"}},
        {.what = "a token with a service is saved and held", .service = true, .outcome = {.session = "secret"},
         .logged_in = true, .saved = "secret"},
        {.what = "a message with a pass: the message shows and the pass is dropped", .service = true,
         .status_text = "Connecting...",
         .outcome = {.session = "secret", .characters = two_characters(),
                     .pass = PlayPass{.pass = {1, 2, 3}, .character = 7}, .error = AccountError{.text = "No room."}},
         .logged_in = true, .saved = "secret", .note = "No room.", .status_after = "No room.\n\nEsc: back",
         .characters_listed = true},
        {.what = "a message that says logged out forgets the login", .service = true, .status_text = "Connecting...",
         .outcome = {.error = AccountError{.text = "Log in again.", .logged_out = true}}, .note = "Log in again.",
         .status_after = "Log in again.\n\nEsc: back"},
        {.what = "a message without a status screen stays the note", .service = true,
         .outcome = {.error = AccountError{.text = "No room."}}, .note = "No room."},
        {.what = "a pass for a listed character joins under its name", .service = true, .input_screen = true,
         .outcome = {.pass = PlayPass{.pass = {1}, .character = 9}}, .status_after = "Connecting...",
         .joined_as = "Bo", .characters_listed = true},
        {.what = "a pass for an unknown character joins as Player", .service = true, .input_screen = true,
         .outcome = {.pass = PlayPass{.pass = {1}, .character = 42}}, .status_after = "Connecting...",
         .joined_as = "Player", .characters_listed = true},
        {.what = "a pass nobody waits for is dropped", .service = true,
         .outcome = {.pass = PlayPass{.pass = {1}, .character = 9}}, .characters_listed = true},
        {.what = "the worker ended", .service = true, .status_text = "Connecting...", .outcome = ended,
         .note = unreachable, .status_after = unreachable + "\n\nEsc: back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A store and a game for each row, so a token saved by one can't show up in the next.
        auto store = std::make_shared<credentials::MemoryStore>();
        Game game = account_game(c.service, store);
        if (c.characters_listed) {
            game.account.characters = two_characters().list;
            game.account.most = 3;
        }
        if (c.input_screen) (void)open_screen(game, "Characters");
        // Guards the setup: if the bundled "Characters" screen stopped taking input, the pass rows
        // would test something else.
        ASSERT_EQ(game.ui->is_screen_open("Characters"), c.input_screen);
        ASSERT_EQ(game.ui->any_screen_takes_input(), c.input_screen);
        game.state.status_text = c.status_text;
        // Puts a retry under way, so that finding `rejoin` idle after an error shows that the
        // error ended it.
        game.state.rejoin.next_try = std::chrono::steady_clock::now();  // getting back in

        (void)apply_account_outcome(game, c.outcome);

        EXPECT_FALSE(game.account.busy);
        EXPECT_EQ(game.account.logged_in, c.logged_in);
        EXPECT_EQ(game.account.token.has_value(), c.logged_in);
        // Asks the store and not the session: a kept login has to be written there, and a token
        // dropped for lack of a service must have left nothing behind.
        EXPECT_EQ(store->read(account::credential_target(base)).value(), c.saved);
        EXPECT_EQ(game.account.note, c.note);
        EXPECT_EQ(game.ui->account.message, c.note);
        EXPECT_EQ(game.state.status_text, c.status_after);
        // An error that takes a waiting join's place must end the retries; the other rows make no
        // claim about them.
        if (c.outcome.error && !c.status_text.empty()) {
            EXPECT_TRUE(game.state.rejoin.idle());
        }
        EXPECT_EQ(game.account.characters.has_value(), c.characters_listed || c.outcome.characters.has_value());
        EXPECT_EQ(game.state.connection.has_value(), c.joined_as.has_value());
        // The check above doesn't stop the test when it fails, so the connection is tested again
        // before it's used.
        if (c.joined_as && game.state.connection) {
            EXPECT_EQ(game.state.connection->player_name, *c.joined_as);
            const auto* character = std::get_if<origin::Character>(&game.state.connection->origin);
            ASSERT_NE(character, nullptr);
            // The id comes from the pass even when the name had to fall back: 42 joins as "Player"
            // and is still 42.
            EXPECT_EQ(character->id, c.outcome.pass->character);
            EXPECT_FALSE(game.ui->is_screen_open("Characters"));  // the input screens close
        }
    }
}

}  // namespace
}  // namespace korvale
