// The account session carrying out requests through its login worker against the test service: the
// worker's call sequences and the report's effects, one request at a time, the log-out thread, the
// waiting Play, cancels that end calls, and the program's exit while a worker still waits.

#include "account/account_session.h"
#include "account/worker.h"

#include "tests/support/account_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvale {
namespace {

using test_account::AccountService;
using test_account::Scripted;

// Takes an AccountSession through whole requests against the scripted service and checks what each
// one leaves behind. A submitted request marks the session busy and starts a worker thread, which
// makes the calls and sends one report through a hand-off. The session applies that report only
// when it is polled, and the poll returns the news for the caller. Tests therefore script the
// replies first, submit, and then poll until no report is awaited. The saved login lives in a
// memory store that the fixture shares with its sessions, and a global count of running threads
// shows when workers have ended.
const std::string generic = "The login service can't be reached. Try again in a moment.";
// One character and a limit of 3; the checks on a listed session rely on that 3.
const char* const listing = R"({"characters": [{"id": 7, "name": "Ann", "look": "Walker"}], "most": 3})";

// Waits (bounded, 20 s, in 5 ms steps) until `done` holds; false when it never did.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return done();
}

// Polls until the worker's report has been applied; the news of that poll.
AccountNews settle(AccountSession& session) {
    AccountNews news;
    const bool reported = eventually([&] {
        // The news is overwritten at each poll. The loop stops at the poll that takes the report,
        // so the value kept is the one that belongs to it.
        news = session.poll();
        // The session empties reports when it applies the report. If the same poll starts a
        // waiting Play, reports is filled again and the loop goes on to the Play's news.
        return !session.reports.has_value();
    });
    // An ASSERT can't be used in a function that returns a value, so a timeout is recorded as a
    // failure and the last news is still returned.
    EXPECT_TRUE(reported) << "the worker never reported";
    return news;
}

std::vector<std::string> paths(const std::vector<test_account::Recorded>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.path);
    return out;
}

// A temporary project whose settings name the service (with blanks and trailing slashes) and its
// certificate by a relative path.
struct SessionTest : ::testing::Test {
    // The certificate has to be on disk before a session makes its first call, as the settings
    // only name the file.
    SessionTest() { project.write("accounts.pem", service.certificate().cert_pem); }
    AccountSession open_session() {
        ProjectSettings settings;
        // The session must reduce this to the plain address that target() uses. Otherwise it would
        // look for the saved login under another name than the one the tests write to.
        settings.accounts = "  " + service.base() + "//  ";
        settings.accounts_cert = "accounts.pem";
        return AccountSession::open(settings, project.path(), store);
    }
    std::string target() const { return account::credential_target(service.base()); }

    AccountService service;
    test_account::TempDir project;
    // Shared with the sessions and outliving them, so a login written before open_session is found
    // by the session opened next.
    std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
};

TEST_F(SessionTest, EachRequestMakesItsCallsAndItsReportChangesTheSession) {
    struct Call {
        const char* path;
        Scripted reply;
    };
    struct Case {
        const char* what;
        AccountRequest request;
        std::optional<std::string> token_before;  // the saved login at the start
        // Replies for the same path are used in the order given. The creation scripts "characters"
        // twice: the first answers the creation, the second the listing after it.
        std::vector<Call> script;
        std::vector<std::string> calls;
        // This and the fields after it describe the session once the report has been applied.
        bool logged_in;
        std::string note;
        bool listed;
        bool pass = false;
    };
    // The listing after a log-in uses the new session. If it fails with logged_out the login is
    // dropped again, while a plain 500 keeps it and only shows the error. An answer without a
    // session is no login, and the "old" token from before stays. A Play answered with 204 has an
    // empty pass text, which does not decode, so it ends in the general error; "0102ff" decodes to
    // the bytes 1, 2 and ff.
    const Case cases[] = {
        {"a log-in lists with its new session",
         {AccountRequest::LogIn{"ann", "pw"}},
         std::nullopt,
         {{"login", {200, R"({"session": "new"})"}}, {"characters", {200, listing}}},
         {"/v1/login", "/v1/characters"},
         true,
         "",
         true},
        {"a registration likewise",
         {AccountRequest::Register{"ann", "pw"}},
         std::nullopt,
         {{"register", {200, R"({"session": "new"})"}}, {"characters", {200, listing}}},
         {"/v1/register", "/v1/characters"},
         true,
         "",
         true},
        {"a log-in whose listing says logged out keeps and then forgets the login",
         {AccountRequest::LogIn{"ann", "pw"}},
         std::nullopt,
         {{"login", {200, R"({"session": "new"})"}},
          {"characters", {401, R"({"error": "logged_out", "message": "Log in again."})"}}},
         {"/v1/login", "/v1/characters"},
         false,
         "Log in again.",
         false},
        {"a log-in whose listing fails otherwise keeps the login and shows the error",
         {AccountRequest::LogIn{"ann", "pw"}},
         std::nullopt,
         {{"login", {200, R"({"session": "new"})"}}, {"characters", {500, ""}}},
         {"/v1/login", "/v1/characters"},
         true,
         generic,
         false},
        {"a refused log-in does not list",
         {AccountRequest::LogIn{"ann", "bad"}},
         std::nullopt,
         {{"login", {401, R"({"message": "Wrong password."})"}}},
         {"/v1/login"},
         false,
         "Wrong password.",
         false},
        {"a log-in answered with 204 is no login",
         {AccountRequest::LogIn{"ann", "pw"}},
         std::nullopt,
         {{"login", {204, ""}}},
         {"/v1/login"},
         false,
         generic,
         false},
        {"a log-in answered without a session is no login",
         {AccountRequest::Register{"ann", "pw"}},
         "old",
         {{"register", {200, "{}"}}},
         {"/v1/register"},
         true,
         generic,
         false},
        {"a listing",
         {AccountRequest::ListCharacters{}},
         "tok",
         {{"characters", {200, listing}}},
         {"/v1/characters"},
         true,
         "",
         true},
        {"a failed creation does not list",
         {AccountRequest::CreateCharacter{"Bo", "Walker"}},
         "tok",
         {{"characters", {409, R"({"message": "That name is taken."})"}}},
         {"/v1/characters"},
         true,
         "That name is taken.",
         false},
        {"a creation lists after it",
         {AccountRequest::CreateCharacter{"Bo", "Walker"}},
         "tok",
         {{"characters", {200, R"({"whatever": 1})"}}, {"characters", {200, listing}}},
         {"/v1/characters", "/v1/characters"},
         true,
         "",
         true},
        {"a refused deletion reports only its error",
         {AccountRequest::DeleteCharacter{7}},
         "tok",
         {{"characters/delete", {403, R"({"message": "Not yours."})"}}},
         {"/v1/characters/delete"},
         true,
         "Not yours.",
         false},
        {"a play hands over its pass",
         {AccountRequest::Play{7}},
         "tok",
         {{"play", {200, R"({"pass": "0102ff", "web": "https://w"})"}}},
         {"/v1/play"},
         true,
         "",
         false,
         true},
        {"a play answered with 204 has a senseless pass",
         {AccountRequest::Play{7}},
         "tok",
         {{"play", {204, ""}}},
         {"/v1/play"},
         true,
         generic,
         false},
    };
    // The service records the requests of all cases in one list, so this marks where the current
    // case begins.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store still holds what the case before left there, so each case sets or removes the
        // login itself. This comes before open_session, which reads the store. Removing a login
        // that is not there has to succeed too, as in the first case.
        if (c.token_before)
            ASSERT_TRUE(store->write(target(), *c.token_before).ok());
        else
            ASSERT_TRUE(store->remove(target()).ok());
        for (const Call& call : c.script) service.script(call.path, call.reply);
        AccountSession session = open_session();
        ::testing::internal::CaptureStderr();
        session.submit(c.request);
        // Set by submit itself. It can't be cleared yet, however fast the worker is, because that
        // takes a poll.
        EXPECT_TRUE(session.busy);
        const AccountNews news = settle(session);
        (void)::testing::internal::GetCapturedStderr();

        EXPECT_FALSE(session.busy);
        const std::vector<test_account::Recorded> all = service.requests();
        // Cuts out the requests of this case. The first case makes two calls, so the second starts
        // at index 2.
        const std::vector<test_account::Recorded> made(all.begin() + static_cast<std::ptrdiff_t>(seen),
                                                       all.end());
        seen = all.size();
        EXPECT_EQ(paths(made), c.calls);
        EXPECT_EQ(session.logged_in, c.logged_in);
        // The flag in the session and the login in the store must change together, or the next
        // start would show another state than this one.
        EXPECT_EQ(store->read(target()).value().has_value(), c.logged_in);
        EXPECT_EQ(session.note, c.note);
        EXPECT_EQ(session.characters.has_value(), c.listed);
        if (c.listed) {
            EXPECT_EQ(session.most, 3u);
            // The listing is the last call and must carry the token the session holds now: "new"
            // after a log-in, "tok" in the other listed cases. A session without a token gives "?"
            // and so fails the comparison.
            EXPECT_EQ(made.back().header("Authorization"), "Bearer " + session.token.value_or("?"));
        }
        // The character in the pass is the one asked for, as the reply does not name it. A case
        // with a note must give that same text as its news.
        if (c.pass) {
            ASSERT_TRUE(std::holds_alternative<PlayPass>(news));
            EXPECT_EQ(std::get<PlayPass>(news),
                      (PlayPass{.pass = {1, 2, 0xff}, .web = "https://w", .character = 7}));
        } else if (!c.note.empty()) {
            EXPECT_EQ(news, AccountNews(c.note));
        }
    }
}

TEST_F(SessionTest, WithoutAServiceNothingIsAsked) {
    ProjectSettings settings;
    // Blanks and a tab alone count as no service at all, so neither the log-in nor the log-out
    // starts a thread.
    settings.accounts = "  \t ";
    AccountSession session = AccountSession::open(settings, project.path(), store);
    session.submit(AccountRequest{AccountRequest::LogIn{"ann", "pw"}});
    session.submit(AccountRequest{AccountRequest::LogOut{}});
    EXPECT_FALSE(session.has_service);
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.reports.has_value());
    EXPECT_EQ(account::threads_running(), 0);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SessionTest, ALogOutWaitsForNothingButIsIgnoredWhileARequestRuns) {
    ASSERT_TRUE(store->write(target(), "old-token").ok());
    AccountSession session = open_session();
    // The reply is held back until release(), which keeps the listing running while the next
    // requests come in.
    service.script("characters", Scripted{.status = 200, .body = listing, .when = Scripted::When::held});
    session.submit(AccountRequest{AccountRequest::ListCharacters{}});
    // Once the request has arrived, the worker is known to be in the middle of its call.
    ASSERT_TRUE(service.wait_for_requests(1));
    session.submit(AccountRequest{AccountRequest::LogOut{}});  // ignored: the listing runs
    session.submit(AccountRequest{AccountRequest::Play{7}});   // and so is the interface's Play
    EXPECT_TRUE(session.logged_in);
    service.release();
    EXPECT_EQ(settle(session), AccountNews{});
    EXPECT_TRUE(session.characters.has_value());

    service.script("logout", Scripted{.status = 204});
    session.submit(AccountRequest{AccountRequest::LogOut{}});
    // The session's side of a log-out is done at once and without a poll: the login, its saved
    // copy and the list are gone, and busy stays false. The post runs on a thread of its own, so
    // the test has to wait for the second request below.
    EXPECT_FALSE(session.logged_in);
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.characters.has_value());
    EXPECT_EQ(store->read(target()).value(), std::nullopt);
    ASSERT_TRUE(service.wait_for_requests(2));
    // The second request is the log-out, so the Play submitted during the listing was dropped and
    // not kept for later.
    EXPECT_EQ(service.requests()[1].path, "/v1/logout");
    EXPECT_EQ(service.requests()[1].header("Authorization"), "Bearer old-token");
    EXPECT_EQ(service.requests()[1].body, "");

    // Without a token it still posts, unauthorised.
    service.script("logout", Scripted{.status = 204});
    session.submit(AccountRequest{AccountRequest::LogOut{}});
    ASSERT_TRUE(service.wait_for_requests(3));
    EXPECT_EQ(service.requests()[2].header("Authorization"), std::nullopt);
    // Lets the log-out threads finish before the fixture and its service go away.
    EXPECT_TRUE(eventually([] { return account::threads_running() == 0; }));
}

TEST_F(SessionTest, AFailedLogOutPostIsTriedThreeTimes) {
    for (int i = 0; i < 3; ++i) service.script("logout", Scripted{.status = 503, .body = ""});
    // The pause between tries is passed in as a function. Recording the attempt number instead of
    // sleeping keeps the test fast and shows when pauses happen.
    std::vector<int> pauses;
    ::testing::internal::CaptureStderr();
    // Called directly on the test's thread, so the requests can be counted right after it returns.
    account::log_out(account::Link{.base = service.base(), .cert = project.path() / "accounts.pem"}, "tok",
                     [&](int attempt) { pauses.push_back(attempt); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(service.requests().size(), 3u);
    // There is a pause after the first and the second try, but none after the third, which is the
    // last.
    EXPECT_EQ(pauses, (std::vector<int>{1, 2}));
    // Only the end is compared, which leaves room for lines about the single tries before it.
    EXPECT_TRUE(log.ends_with("account service: the log-out did not reach the service\n")) << log;
    EXPECT_EQ(log.find("tok\n"), std::string::npos);

    // The service's own word that the login is gone ends the tries.
    service.script("logout",
                   Scripted{.status = 401, .body = R"({"error": "logged_out", "message": "Gone."})"});
    account::log_out(account::Link{.base = service.base(), .cert = project.path() / "accounts.pem"}, "tok",
                     [&](int attempt) { pauses.push_back(attempt); });
    // Three requests from before and one from this call: an answer of logged_out leaves nothing to
    // try again.
    EXPECT_EQ(service.requests().size(), 4u);
}

TEST_F(SessionTest, APlayForGettingBackInWaitsForTheRunningRequest) {
    ASSERT_TRUE(store->write(target(), "tok").ok());
    AccountSession session = open_session();
    service.script("characters", Scripted{.status = 200, .body = listing, .when = Scripted::When::held});
    service.script("play", Scripted{.status = 200, .body = R"({"pass": "aa"})"});
    session.submit(AccountRequest{AccountRequest::ListCharacters{}});
    ASSERT_TRUE(service.wait_for_requests(1));
    // Unlike a submitted Play, which is ignored while a request runs, a queued one is remembered
    // until that request's report has been applied.
    session.queue_play(4);
    session.queue_play(5);  // the newest wins
    service.release();
    AccountNews first;
    // Calling settle would not do here. The poll that applies the listing also starts the waiting
    // Play, so reports would be filled again and settle would run on to the Play's news.
    ASSERT_TRUE(eventually([&] {
        first = session.poll();
        return session.characters.has_value();
    }));
    EXPECT_EQ(first, AccountNews{});  // the listing's report; the Play starts after it
    EXPECT_TRUE(session.busy);
    const AccountNews news = settle(session);
    ASSERT_TRUE(std::holds_alternative<PlayPass>(news));
    EXPECT_EQ(std::get<PlayPass>(news).character, 5);
    // One listing and one Play: the Play for 4 was replaced before it started, so it never reached
    // the service.
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1].body, account::play_body(5));

    // A cancel drops the waiting Play, and a Play with nothing running starts at once.
    service.script("characters", Scripted{.status = 200, .body = listing, .when = Scripted::When::held});
    session.submit(AccountRequest{AccountRequest::ListCharacters{}});
    // The third request in total, after the listing and the Play above.
    ASSERT_TRUE(service.wait_for_requests(3));
    session.queue_play(6);
    session.submit(AccountRequest{AccountRequest::Cancel{}});
    EXPECT_FALSE(session.waiting_play.has_value());
    EXPECT_FALSE(session.busy);
}

TEST_F(SessionTest, ACancelEndsTheCallItStops) {
    ASSERT_TRUE(store->write(target(), "tok").ok());
    AccountSession session = open_session();
    service.script("characters", Scripted{.status = 200, .body = listing, .when = Scripted::When::held});
    session.submit(AccountRequest{AccountRequest::ListCharacters{}});
    ASSERT_TRUE(service.wait_for_requests(1));
    // Shows that the worker is still in its call, so that a count of 0 later is the work of the
    // cancel.
    ASSERT_EQ(account::threads_running(), 1);
    session.cancel();
    // The session is free at once and does not wait for the thread to end.
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.reports.has_value());
    // The held reply is never released: only the stop flag can end the worker's call.
    EXPECT_TRUE(eventually([] { return account::threads_running() == 0; }))
        << "the call went on after the cancel";
    // The cancel has also dropped the receiver, so nothing of the stopped listing can reach the
    // session later.
    EXPECT_EQ(session.poll(), AccountNews{});
    EXPECT_FALSE(session.characters.has_value());
}

TEST(SessionReports, AWorkerThatEndsWithoutAReportIsTheGenericFailure) {
    AccountSession session;
    // The fields are set by hand instead of through open, so no worker and no service take part
    // and the test holds the sender itself.
    session.base = "https://a.example";
    session.busy = true;
    {
        account::HandOffEnds ends = account::make_hand_off();
        // Only the receiver moves into the session. The sender stays in ends and lives until the
        // block closes.
        session.reports.emplace(std::move(ends.receiver));
        EXPECT_EQ(session.poll(), AccountNews{});  // not sent yet
        EXPECT_TRUE(session.busy);
    }  // the sender goes without sending
    ::testing::internal::CaptureStderr();
    // A sender that is gone without a report must not leave the session busy for good. The poll
    // turns this into the general error, logs the reason and frees the session.
    EXPECT_EQ(session.poll(), AccountNews(generic));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "account service: the thread ended\n");
    EXPECT_EQ(session.note, generic);
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.reports.has_value());

    // A report sent after the receiver is gone is thrown away without a word.
    account::HandOffEnds late = account::make_hand_off();
    { account::ReportReceiver dropped = std::move(late.receiver); }
    // A cancelled worker can get here, since the session has given up its receiver while the
    // worker may still finish its call.
    late.sender.send(AccountOutcome{.session = "x"});
}

TEST(SessionReports, AReportWithAnErrorNeverHandsOverItsPass) {
    auto store = std::make_shared<credentials::MemoryStore>();
    AccountSession session;
    session.base = "https://a.example";
    session.store = store;
    // The outcome is applied directly and holds a session, a pass and an error at once. The new
    // session is kept, so the player is logged in, but the error becomes the news and the pass is
    // left out.
    const AccountNews news = session.apply(AccountOutcome{.session = "s",
                                                          .pass = PlayPass{.pass = {1}, .character = 2},
                                                          .error = AccountError{.text = "No room."}});
    EXPECT_EQ(news, AccountNews(std::string("No room.")));
    EXPECT_TRUE(session.logged_in);
    EXPECT_EQ(session.note, "No room.");
}

TEST(SessionReports, ATargetOutsideTheBasicPlaneIsKeptAsUtf8) {
    auto store = std::make_shared<credentials::MemoryStore>();
    ProjectSettings settings;
    // The four bytes are one character, U+1F335, which lies above U+FFFF. The slash at the end is
    // dropped before the address becomes part of the target.
    settings.accounts = "https://\xF0\x9F\x8C\xB5.example/";
    AccountSession session = AccountSession::open(settings, "/p", store);
    session.keep_login("tok");
    EXPECT_EQ(store->read("Korvale: https://\xF0\x9F\x8C\xB5.example").value(),
              std::optional<std::string>("tok"));
    // A second session with the same settings finds the login, so writing and reading build the
    // same target.
    EXPECT_TRUE(AccountSession::open(settings, "/p", store).logged_in);
}

TEST_F(SessionTest, TheProgramEndsAtOnceWhileAWorkerWaits) {
    // In this style the child process starts the test program anew and runs this test up to the
    // statement below. It therefore has its own fixture, service and store, and does not inherit a
    // copy of running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reply never comes, so the program can end only if its exit does not wait for the worker.
    // The codes 3 and 4 mark a setup that failed, a request that never arrived or a worker that
    // was not running, and so can't be taken for the expected 0.
    EXPECT_EXIT(
        {
            ASSERT_TRUE(store->write(target(), "tok").ok());
            AccountSession session = open_session();
            service.script("characters",
                           Scripted{.status = 200, .body = listing, .when = Scripted::When::never});
            session.submit(AccountRequest{AccountRequest::ListCharacters{}});
            if (!service.wait_for_requests(1)) std::_Exit(3);
            if (account::threads_running() != 1) std::_Exit(4);  // the worker must still wait
            std::exit(account::exit_program(0));
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvale
