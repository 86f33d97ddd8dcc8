// The road from the Login screen to a server, through the real account session, the test account
// service and the UDP test server: the log-in lists the characters on Characters, and playing one
// hands the server's pass to `udp::connect`, whose connection greets the server as that character.

#include "account/account_session.h"
#include "account/protocol.h"
#include "app/account_outcome.h"
#include "app/local_game.h"
#include "platform/netcode/connect_token.h"
#include "protocol/client_message.h"
#include "tests/app/bundled_game.h"
#include "tests/support/account_service.h"
#include "tests/support/netcode_server.h"
#include "udp/udp_transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace korvale {
namespace {

using test_account::Scripted;

// Holds all the parts of the road. The service and the project folder are declared before the
// game, so they are built first and outlive it; the test server comes after the game and is gone
// before it.
struct AccountRoad {
    test_account::AccountService service;
    test_account::TempDir project;
    Game game = app_test::bundled_game_with_interface();

    AccountRoad() {
        // The settings name the certificate relative to the project folder, so it has to be
        // written there before the session is opened.
        project.write("accounts.pem", service.certificate().cert_pem);
        game.settings.accounts = service.base();
        game.settings.accounts_cert = "accounts.pem";
        game.account =
            AccountSession::open(game.settings, project.path(), std::make_shared<credentials::MemoryStore>());
        // As the shell does it.
        game.state.connect = [](const Bytes& pass) -> LinkOutcome {
            Result<std::unique_ptr<Transport>> made = udp::connect(pass);
            if (!made) return made.error();
            return std::move(made).value();
        };
    }
    // Screens are looked up by name each time, as their index can change when others open or
    // close. A miss is recorded as a failure but still gives 0, and the caller goes on with the
    // first screen.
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
    // The handler only collects commands; they're run once it has returned. This calls a handler
    // by name with `false` and 0, where `frame` passes no name, `true` and a time step.
    void press(std::string_view screen_name, std::string_view handler) {
        UiCommands out;
        game.ui->call_handler(screen(screen_name), handler, false, 0, out, game.world().shared_values);
        run(std::move(out.list));
    }
    // One frame of the shell's account part: the report first, then every screen's own step; and the
    // connection's link, when there is one, and the server.
    void frame() {
        if (game.state.connection) {
            (void)game.state.connection->transport->receive();
            game.state.connection->transport->update();
        }
        if (server) {
            // Events are moved out and kept, because a test may look for one many frames after it
            // came.
            for (HostEvent& e : server->events()) heard.push_back(std::move(e));
            server->update([](std::uint64_t) { return true; });
        }
        EXPECT_FALSE(carry_out_actions(game, follow_account_news(game, game.account.poll())));
        // Copied before the screens take their step, so that they act on this frame's report.
        game.ui->account = game.account.status();
        // The size is read again on each pass, since the commands run here can open or close
        // screens.
        for (std::size_t i = 0; i < game.ui->screens.size(); ++i) {
            UiCommands out;
            game.ui->call_handler(i, "", true, 1.0f / 60.0f, out, game.world().shared_values);
            run(std::move(out.list));
        }
    }
    // Frames (bounded: 20 s in 5 ms steps) until `done` holds.
    template <class Done>
    bool frames_until(Done done) {
        // Real time has to pass, because the log-in runs on a worker and the packets go over UDP.
        // The condition is tested before each frame and once more at the end.
        for (int i = 0; i < 4000 && !done(); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::unique_ptr<test_netcode::NetcodeHostTransport> server;
    std::vector<HostEvent> heard;
};

TEST(AccountRoad, LoggingInListsTheCharactersAndPlayingOneReachesTheServer) {
    AccountRoad road;
    Result<std::unique_ptr<test_netcode::NetcodeHostTransport>> started =
        test_netcode::NetcodeHostTransport::start(net::Family::ipv4);
    ASSERT_TRUE(started.ok()) << started.error();
    road.server = std::move(started).value();
    // The token is stamped in seconds since the epoch. It lasts 600 s from now, well over the 20 s
    // or so that each wait below may take.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Minted by the very server that will be joined, so that it accepts the pass.
    const Bytes pass = netcode::write_connect_token(
        road.server->server().mint({.create_time = now, .lifetime_seconds = 600, .timeout_seconds = 60}));
    std::string hex;
    // The play reply carries the pass as hex text, two digits a byte: 10 becomes "0A".
    for (const std::uint8_t b : pass) hex += fmt::format("{:02X}", b);

    // All three replies are set up before the log-in, as the characters are asked for without
    // another press.
    road.service.script("login", Scripted{.status = 200, .body = R"({"session": "tok"})"});
    road.service.script(
        "characters",
        Scripted{
            .status = 200,
            .body = R"({"characters": [{"id": 7, "name": "Ann", "look": "MainCharacter"}], "most": 3})"});
    road.service.script("play", Scripted{.status = 200, .body = R"({"pass": ")" + hex + R"("})"});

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
    // The server hears the connection's Hello, which names the character.
    std::optional<ClientMessage> hello;
    ASSERT_TRUE(road.frames_until([&] {
        // Goes through everything heard so far, and skips messages that don't decode or aren't a
        // Hello.
        for (const HostEvent& e : road.heard) {
            if (const auto* m = std::get_if<host_event::Message>(&e)) {
                Result<ClientMessage> read = ClientMessage::decode(m->bytes);
                if (read.ok() && std::holds_alternative<ClientMessage::Hello>(read->body))
                    hello = read.value();
            }
        }
        return hello.has_value();
    })) << "the server never heard the Hello; status: "
        << road.game.state.status_text;
    EXPECT_EQ(std::get<ClientMessage::Hello>(hello->body).name, "Ann");
    // The last request was for character 7, the only one on the list and the one whose name the
    // Hello carried.
    EXPECT_EQ(road.service.requests().back().body, account::play_body(7));
    ASSERT_TRUE(road.game.state.connection.has_value());
    const auto* origin = std::get_if<origin::Character>(&road.game.state.connection->origin);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->id, 7);
    // The server side only listens here and never answers the Hello, so the game is still waiting.
    EXPECT_EQ(road.game.state.status_text, "Connecting...");
}

}  // namespace
}  // namespace korvale
