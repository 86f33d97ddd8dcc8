// The browser login against the test service, with an opener that plays the browser over the
// listener's port: the page address, the answers to stray and good callbacks, the 600 s limit on a
// driven clock, cancels, and the failures that end it.

#include "account/browser.h"

#include "account/account_session.h"
#include "tests/support/account_service.h"

#define ASIO_STANDALONE
#include <gtest/gtest.h>
#include <asio.hpp>

#include <future>
#include <mutex>
#include <thread>

namespace korvale {
namespace {

using test_account::AccountService;
using test_account::Scripted;
using namespace std::chrono_literals;

const std::string not_found =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
    "230\r\nCache-Control: "
    "no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n<!DOCTYPE html><meta "
    "charset=utf-8><title>"
    "Korvale</title><body "
    "style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#1a120c;color:#e8d8b8;font:16px monospace\">There is nothing here.</body>";
const std::string logged_in =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 272\r\nCache-Control: "
    "no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n<!DOCTYPE html><meta "
    "charset=utf-8><title>"
    "Korvale</title><body "
    "style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#1a120c;color:#e8d8b8;font:16px monospace\">You are logged in. Go back to the game: you can "
    "close "
    "this page.</body>";

// The value of `key` in a page address's query.
std::string query_value(const std::string& page, const std::string& key) {
    const std::size_t at = page.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 1;
    return page.substr(from, page.find('&', from) - from);
}

// Sends raw bytes to the port and reads the answer to its end.
std::string visit(std::uint16_t port, const std::string& request) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return "refused";
    asio::write(socket, asio::buffer(request), ec);
    std::string answer;
    char buffer[1024];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        answer.append(buffer, n);
        if (ec) break;
    }
    return answer;
}

// Plays the browser: once the page is opened, sends each request line (with "{for}", "{state}"
// filled from the page) in turn and keeps the answers.
struct PlayedBrowser {
    std::vector<std::string> lines;
    std::mutex mutex;
    std::string page;
    std::uint16_t port = 0;
    std::vector<std::string> answers;
    std::thread thread;

    ~PlayedBrowser() {
        if (thread.joinable()) thread.join();
    }
    account::PageOpener opener() {
        return account::PageOpener{
            .name = "the test opener", .open = [this](std::string_view address) -> Status {
                std::lock_guard lock(mutex);
                page = std::string(address);
                port = static_cast<std::uint16_t>(std::stoi(query_value(page, "port")));
                thread = std::thread([this] { browse(); });
                return {};
            }};
    }
    void browse() {
        for (std::string line : lines) {
            for (const auto& [word, key] : {std::pair{"{for}", "for"}, std::pair{"{state}", "state"}}) {
                for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word))
                    line.replace(at, std::string_view(word).size(), query_value(page, key));
            }
            const std::string answer = visit(port, line + "\r\nHost: localhost\r\n\r\n");
            std::lock_guard lock(mutex);
            answers.push_back(answer);
        }
    }
};

struct BrowserTest : ::testing::Test {
    account::Link link() {
        return account::Link{.base = service.base(),
                             .cert = project.write("accounts.pem", service.certificate().cert_pem),
                             .stop = stop};
    }
    void script_start(std::string ask = "ASK1") {
        service.script("browser",
                       Scripted{.status = 200, .body = R"({"ask": ")" + ask + R"(", "secret": "SEC"})"});
        service.script("browser/claim", Scripted{.status = 200, .body = R"({"session": "claimed"})"});
    }
    AccountService service;
    test_account::TempDir project;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BrowserTest, OnlyTheLoginsOwnCallbackIsTaken) {
    script_start();
    PlayedBrowser browser;
    browser.lines = {
        "GET /favicon.ico HTTP/1.1",
        "GET /?code=abc-1&for={for}&state={state} HTTP/1.1",
        "GET /?code=" + std::string(129, 'a') + "&for={for}&state={state} HTTP/1.1",
        "GET /?code=abc&for=ask1&state={state} HTTP/1.1",
        "GET /?code=abc&for={for} HTTP/1.1",
        "GET /?code=abc&for={for}&state=" + std::string(64, '0') + " HTTP/1.1",
        "GET /?" + std::string(5000, 'x'),
        "GET /?code=" + std::string(128, 'Z') + "&for={for}&state={state} HTTP/1.1",
    };
    const std::optional<Answer<Reply>> claimed = account::browser_login(link(), {.opener = browser.opener()});
    ASSERT_TRUE(claimed.has_value());
    ASSERT_TRUE(std::holds_alternative<Reply>(*claimed));
    EXPECT_EQ(std::get<Reply>(*claimed).session, "claimed");
    browser.thread.join();

    ASSERT_EQ(browser.answers.size(), browser.lines.size());
    for (std::size_t i = 0; i + 1 < browser.answers.size(); ++i) {
        SCOPED_TRACE(browser.lines[i].substr(0, 60));
        EXPECT_EQ(browser.answers[i], not_found);
    }
    EXPECT_EQ(browser.answers.back(), logged_in);

    // The page names localhost; the calls keep the base address as it is.
    const std::string expected_start =
        "https://localhost:" + std::to_string(service.port()) + "/login?for=ASK1&port=";
    EXPECT_TRUE(browser.page.starts_with(expected_start)) << browser.page;
    EXPECT_EQ(query_value(browser.page, "state").size(), 64u);
    const std::vector<test_account::Recorded> calls = service.requests();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/v1/browser");
    EXPECT_EQ(calls[0].header("Host"), "127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ(calls[1].path, "/v1/browser/claim");
    EXPECT_EQ(calls[1].body, account::claim_body("ASK1", "SEC", std::string(128, 'Z')));
    EXPECT_EQ(calls[1].header("Authorization"), std::nullopt);
}

TEST(BrowserCallback, TheQueryIsReadPieceByPiece) {
    EXPECT_EQ(account::callback_value("GET /?code=a&for=b HTTP/1.1", "for"), "b");
    EXPECT_EQ(account::callback_value("GET /?forx=1&for=b&for=c", "for"), "b");
    EXPECT_EQ(account::callback_value("GET /?code=a%20b HTTP/1.1", "code"), "a%20b");  // no percent-decoding
    EXPECT_EQ(account::callback_value("POST /?code=a", "code"), std::nullopt);
    EXPECT_EQ(account::accepted_code("GET /?code=ab1&for=Q&state=s1", "Q", "s1"), "ab1");
    EXPECT_EQ(account::accepted_code("GET /?code=ab1&for=Q&state=s2", "Q", "s1"), std::nullopt);
    EXPECT_EQ(account::accepted_code("GET /?code=&for=Q&state=s1", "Q", "s1"), std::nullopt);
}

TEST_F(BrowserTest, APageThatCantBeOpenedIsTheBrowserFailure) {
    struct Case {
        const char* what;
        std::string ask;
        bool opener_fails;
        std::string log_start;
        std::string log_end;
    };
    const Case cases[] = {
        {"an ask with a blank", "a b", false,
         "logging in by browser: 'https://localhost:", "' isn't a page to open\n"},
        {"an ask with a quote", "a\\\"b", false,
         "logging in by browser: 'https://localhost:", "' isn't a page to open\n"},
        {"an opener that fails", "ok", true, "logging in by browser: the test opener: no browser here\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script_start(c.ask);
        account::PageOpener opener{.name = "the test opener", .open = [&](std::string_view) -> Status {
                                       if (c.opener_fails) return Error{"no browser here"};
                                       ADD_FAILURE() << "a page was opened";
                                       return {};
                                   }};
        ::testing::internal::CaptureStderr();
        const std::optional<Answer<Reply>> claimed = account::browser_login(link(), {.opener = opener});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(log.starts_with(c.log_start)) << log;
        EXPECT_TRUE(log.ends_with(c.log_end)) << log;
        ASSERT_TRUE(claimed.has_value());
        ASSERT_TRUE(std::holds_alternative<AccountError>(*claimed));
        EXPECT_EQ(std::get<AccountError>(*claimed),
                  (AccountError{.text = "Your browser can't be opened. Log in here instead."}));
    }
    // A plain http base fails at the start call, before any page.
    ::testing::internal::CaptureStderr();
    const std::optional<Answer<Reply>> plain =
        account::browser_login(account::Link{.base = "http://127.0.0.1:1"}, {.opener = {}});
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("account service: Protocol"));
    ASSERT_TRUE(plain && std::holds_alternative<AccountError>(*plain));
    EXPECT_EQ(std::get<AccountError>(*plain).text,
              "The login service can't be reached. Try again in a moment.");
}

TEST_F(BrowserTest, TheWaitEndsAfter600SecondsOnItsClock) {
    script_start();
    std::atomic<std::int64_t> seconds{0};
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> opened{false};
    account::BrowserWays ways{.opener = {.name = "the test opener",
                                         .open = [&](std::string_view) -> Status {
                                             opened = true;
                                             return {};
                                         }},
                              .clock = [&] { return began + std::chrono::seconds(seconds.load()); }};
    auto login = std::async(std::launch::async, [&] { return account::browser_login(link(), ways); });
    for (int i = 0; i < 2000 && !opened; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(opened);
    seconds = 599;
    EXPECT_EQ(login.wait_for(200ms), std::future_status::timeout) << "it ended before 600 s";
    seconds = 600;
    ASSERT_EQ(login.wait_for(20s), std::future_status::ready);
    const std::optional<Answer<Reply>> ended = login.get();
    ASSERT_TRUE(ended && std::holds_alternative<AccountError>(*ended));
    EXPECT_EQ(std::get<AccountError>(*ended), (AccountError{.text = "That took too long. Try again."}));
}

TEST_F(BrowserTest, ACancelEndsTheWaitDespiteASilentPeerAndLeavesNoListener) {
    script_start();
    std::atomic<std::uint16_t> port{0};
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    account::BrowserWays ways{.opener = {.name = "the test opener",
                                         .open = [&](std::string_view page) -> Status {
                                             const auto p = static_cast<std::uint16_t>(
                                                 std::stoi(query_value(std::string(page), "port")));
                                             asio::error_code ec;
                                             silent.connect({asio::ip::address_v4::loopback(), p}, ec);
                                             asio::write(silent, asio::buffer(std::string("GET /?co")), ec);
                                             port = p;
                                             return {};
                                         }},
                              // The clock stands still: the silent peer's 2 s never pass.
                              .clock = [began = std::chrono::steady_clock::now()] { return began; }};
    auto login = std::async(std::launch::async, [&] { return account::browser_login(link(), ways); });
    for (int i = 0; i < 2000 && port == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_NE(port.load(), 0);
    stop->store(true);
    ASSERT_EQ(login.wait_for(20s), std::future_status::ready) << "the cancel was not seen";
    EXPECT_EQ(login.get(), std::nullopt);
    EXPECT_EQ(visit(port, "GET /?code=a HTTP/1.1\r\n\r\n"), "refused");
}

TEST_F(BrowserTest, ACancelThroughTheSessionLeavesNothingToReport) {
    script_start();
    std::atomic<bool> opened{false};
    ProjectSettings settings;
    settings.accounts = service.base();
    settings.accounts_cert = "accounts.pem";
    project.write("accounts.pem", service.certificate().cert_pem);
    AccountSession session =
        AccountSession::open(settings, project.path(), std::make_shared<credentials::MemoryStore>());
    session.opener = {.name = "the test opener", .open = [&](std::string_view) -> Status {
                          opened = true;
                          return {};
                      }};
    session.submit(AccountRequest{AccountRequest::Browser{}});
    EXPECT_TRUE(session.by_browser);
    for (int i = 0; i < 4000 && !opened; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(opened);
    session.submit(AccountRequest{AccountRequest::Cancel{}});
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.by_browser);
    for (int i = 0; i < 4000 && account::threads_running() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(account::threads_running(), 0);
    EXPECT_EQ(session.poll(), AccountNews{});
    EXPECT_FALSE(session.logged_in);
}

}  // namespace
}  // namespace korvale
