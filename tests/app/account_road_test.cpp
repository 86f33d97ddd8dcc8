// The road from the Login screen to a server, through the real account session and the test account
// service: the log-in lists the characters on Characters, and playing one hands its pass, with the
// character's name, to the connection step.

#include "account/account_session.h"
#include "account/protocol.h"
#include "app/account_outcome.h"
#include "app/local_game.h"
#include "tests/app/bundled_game.h"
#include "tests/support/account_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvale {
namespace {

using test_account::Scripted;

struct AccountRoad {
    test_account::AccountService service;
    test_account::TempDir project;
    Game game = app_test::bundled_game_with_interface();
    std::vector<Bytes> passes;  // what reached the connection step

    AccountRoad() {
        project.write("accounts.pem", service.certificate().cert_pem);
        game.settings.accounts = service.base();
        game.settings.accounts_cert = "accounts.pem";
        game.account =
            AccountSession::open(game.settings, project.path(), std::make_shared<credentials::MemoryStore>());
        game.state.connect = [this](const Bytes& pass) -> LinkOutcome {
            passes.push_back(pass);
            return std::string("No server in this test.");
        };
    }
    std::size_t screen(std::string_view name) const {
        for (std::size_t i = 0; i < game.ui->screens.size(); ++i)
            if (game.ui->screens[i].name == name) return i;
        ADD_FAILURE() << "not open: " << name;
        return 0;
    }
    void run(std::vector<UiCommand> commands) {
        std::vector<GameAction> actions;
        game.ui->process_commands(std::move(commands), game.world().content.ui_screens,
                                  game.world().shared_values, actions);
        EXPECT_FALSE(carry_out_actions(game, std::move(actions)));
    }
    void press(std::string_view screen_name, std::string_view handler) {
        UiCommands out;
        game.ui->call_handler(screen(screen_name), handler, false, 0, out, game.world().shared_values);
        run(std::move(out.list));
    }
    // One frame of the shell's account part: the report first, then every screen's own step.
    void frame() {
        EXPECT_FALSE(carry_out_actions(game, follow_account_news(game, game.account.poll())));
        game.ui->account = game.account.status();
        for (std::size_t i = 0; i < game.ui->screens.size(); ++i) {
            UiCommands out;
            game.ui->call_handler(i, "", true, 1.0f / 60.0f, out, game.world().shared_values);
            run(std::move(out.list));
        }
    }
    // Frames (bounded: 20 s in 5 ms steps) until `done` holds.
    template <class Done>
    bool frames_until(Done done) {
        for (int i = 0; i < 4000 && !done(); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
};

TEST(AccountRoad, LoggingInListsTheCharactersAndPlayingOneHandsOverItsPass) {
    AccountRoad road;
    road.service.script("login", Scripted{.status = 200, .body = R"({"session": "tok"})"});
    road.service.script(
        "characters",
        Scripted{
            .status = 200,
            .body = R"({"characters": [{"id": 7, "name": "Ann", "look": "MainCharacter"}], "most": 3})"});
    road.service.script("play", Scripted{.status = 200, .body = R"({"pass": "0a0b0c"})"});

    (void)open_screen(road.game, "Login");
    road.game.ui->screens[road.screen("Login")].set_text("Name", "ann");
    road.game.ui->screens[road.screen("Login")].set_text("Password", "secret");
    road.press("Login", "LogInPressed");
    EXPECT_TRUE(road.game.account.busy);
    ASSERT_TRUE(road.frames_until([&] { return road.game.ui->is_screen_open("Characters"); }))
        << "Characters never opened";
    EXPECT_FALSE(road.game.ui->is_screen_open("Login"));
    ASSERT_TRUE(road.game.ui->account.characters.has_value());
    EXPECT_EQ(road.game.ui->account.characters->front().name, "Ann");
    EXPECT_EQ(road.service.requests()[0].body, "{\n  \"name\": \"ann\",\n  \"password\": \"secret\"\n}");

    road.press("Characters", "EnterPressed");
    ASSERT_TRUE(road.frames_until([&] { return !road.passes.empty(); }))
        << "no pass reached the connection step";
    EXPECT_EQ(road.passes.front(), (Bytes{0x0a, 0x0b, 0x0c}));
    EXPECT_EQ(road.service.requests().back().body, account::play_body(7));
    EXPECT_EQ(road.game.state.status_text, "No server in this test.\n\nEsc: back");
}

}  // namespace
}  // namespace korvale
