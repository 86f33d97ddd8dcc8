// The account service protocol against the test service: how replies are judged and what is logged,
// the strict readers, the bodies and the authorisation on the wire, the trust rule, the proxy rule,
// and the pass's hex text.

#include "account/protocol.h"

#include "tests/support/account_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvale {
namespace {

using test_account::AccountService;
using test_account::Scripted;

// Runs the account calls against a local test service and compares both the returned answer and
// the text printed to standard error. A test scripts a reply for a path, makes the call through a
// link that pairs the service's address with its certificate, and then looks at the answer or at
// the requests the service recorded. The caller gets either the service's own message or the fixed
// text below, while the details of a failure go to the log. The proxy order and the pass text are
// tested without a service.
const std::string generic = "The login service can't be reached. Try again in a moment.";

// The service with its certificate written into a temporary project folder.
struct ProtocolTest : ::testing::Test {
    // Runs before each test of this fixture, so the initialisation has to bear being called again.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(http::global_init().ok()); }
    // Writes the certificate again at each call under the same file name, so the path in the link
    // names a file with this fixture's certificate.
    account::Link link() const {
        return account::Link{.base = service.base(),
                             .cert = project.write("accounts.pem", service.certificate().cert_pem)};
    }
    // The test framework builds a new fixture for each test, so the count of recorded requests
    // starts at zero in each.
    AccountService service;
    test_account::TempDir project;
};

// Runs `act` with standard error captured; answers what was printed.
template <class Act>
std::string printed(Act act) {
    ::testing::internal::CaptureStderr();
    // Only one capture of standard error can be open at a time, so the action must not start
    // another one or call printed itself.
    act();
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(ProtocolTest, ARepliesStatusAndBodyDecideTheAnswer) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        std::optional<Reply> reply;
        // Compared only when no reply is expected. The second value is true for the error code
        // logged_out and false for the other failures here: the 403 with the code banned gives
        // "Not you." and false.
        AccountError error;
        // The whole of standard error, compared exactly. It is empty for accepted replies and also
        // for failures that bring their own message, since the user sees that message anyway.
        std::string log;
    };
    // An unknown key may hold nested data, but a key given twice is refused even if it is unknown.
    // The session's length limit is tested from both sides: 4096 bytes pass and 4097 do not. An
    // empty body is fine with a 204 and gives an empty Reply, while the same body with a 500 is
    // logged as not being JSON. A reply that breaks a rule is refused as a whole, even with status
    // 200.
    const Case cases[] = {
        {"logged out with a message",
         401,
         R"({"error": "logged_out", "message": "Log in again."})",
         std::nullopt,
         {"Log in again.", true},
         ""},
        {"another error with a message",
         403,
         R"({"error": "banned", "message": "Not you."})",
         std::nullopt,
         {"Not you.", false},
         ""},
        {"500 with an empty body",
         500,
         "",
         std::nullopt,
         {generic, false},
         "account service: 500 Internal Server Error: it is not JSON (byte 1)\n"},
        {"500 with an empty object",
         500,
         "{}",
         std::nullopt,
         {generic, false},
         "account service: 500 Internal Server Error\n"},
        {"a status without a standard phrase",
         599,
         "{}",
         std::nullopt,
         {generic, false},
         "account service: 599\n"},
        {"an unknown key holding a list",
         200,
         R"({"session": "tok", "extra": [1, {"a": [null]}]})",
         Reply{.session = "tok"},
         {},
         ""},
        {"a repeated session",
         200,
         R"({"session": "a", "session": "b"})",
         std::nullopt,
         {generic, false},
         "account service: 'session' is given twice\n"},
        {"a repeated unknown key",
         200,
         R"({"x": 1, "x": 2})",
         std::nullopt,
         {generic, false},
         "account service: a key is given twice\n"},
        {"a text of the wrong type",
         200,
         R"({"pass": 12})",
         std::nullopt,
         {generic, false},
         "account service: 'pass' is not a text\n"},
        {"a null web is none", 200, R"({"pass": "ab", "web": null})", Reply{.pass = "ab"}, {}, ""},
        {"a list is not a reply",
         200,
         "[]",
         std::nullopt,
         {generic, false},
         "account service: it is not an object\n"},
        {"a session with a line break",
         200,
         R"({"session": "a\r\nX-Evil: 1"})",
         std::nullopt,
         {generic, false},
         "account service: its session isn't a token\n"},
        {"a session with a blank",
         200,
         R"({"session": "a b"})",
         std::nullopt,
         {generic, false},
         "account service: its session isn't a token\n"},
        {"a session beyond 4096 bytes",
         200,
         R"({"session": ")" + std::string(4097, 'k') + R"("})",
         std::nullopt,
         {generic, false},
         "account service: its session isn't a token\n"},
        {"a session of 4096 bytes",
         200,
         R"({"session": ")" + std::string(4096, 'k') + R"("})",
         Reply{.session = std::string(4096, 'k')},
         {},
         ""},
        {"a 204", 204, "", Reply{}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply has to be in place before the call, which asks for this same path.
        service.script("play", Scripted{.status = c.status, .body = c.body});
        Answer<Reply> answer;
        // The lambda fills the answer from inside, because printed returns only the captured text.
        EXPECT_EQ(printed([&] { answer = account::call(link(), "POST", "play", "tok", std::nullopt); }),
                  c.log);
        if (c.reply) {
            // std::get throws on the wrong alternative, so the kind is asserted first. The error's
            // text is read only when the check fails, to say why.
            ASSERT_TRUE(std::holds_alternative<Reply>(answer)) << std::get<AccountError>(answer).text;
            EXPECT_EQ(std::get<Reply>(answer), *c.reply);
        } else {
            ASSERT_TRUE(std::holds_alternative<AccountError>(answer));
            EXPECT_EQ(std::get<AccountError>(answer), c.error);
        }
    }
}

TEST_F(ProtocolTest, TheListingIsReadStrictly) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        // Empty when the call must fail. The error itself is not compared then, and the log tells
        // which rule refused the body.
        std::optional<Characters> listed;
        std::string log;
    };
    // Ids are read as signed 64-bit numbers and kept as unsigned ones: -4 becomes
    // 18446744073709551612, while 9223372036854775808, one more than the largest signed value, is
    // out of range. A missing look becomes an empty text, but a missing name or most refuses the
    // whole listing. The order of the keys does not matter, as Bo's name before his id shows.
    const Case cases[] = {
        {"two characters, one without a look", 200,
         R"({"most": 3, "characters": [{"id": -4, "name": "Ann", "look": "Walker", "x": {}}, {"name": "Bo", "id": 9}]})",
         Characters{.list = {Character{.id = static_cast<std::uint64_t>(-4), .name = "Ann", .look = "Walker"},
                             Character{.id = 9, .name = "Bo", .look = ""}},
                    .most = 3},
         ""},
        {"a character without a name", 200, R"({"most": 3, "characters": [{"id": 1}]})", std::nullopt,
         "account service: 'name' is missing\n"},
        {"no most", 200, R"({"characters": []})", std::nullopt, "account service: 'most' is missing\n"},
        {"a negative most", 200, R"({"characters": [], "most": -1})", std::nullopt,
         "account service: 'most' is not a count\n"},
        {"an id beyond 64 signed bits", 200,
         R"({"characters": [{"id": 9223372036854775808, "name": "A"}], "most": 1})", std::nullopt,
         "account service: 'id' is out of range\n"},
        {"a character that is a number", 200, R"({"characters": [3], "most": 1})", std::nullopt,
         "account service: a character is not an object\n"},
        {"a 204 is an empty list", 204, "", Characters{}, ""},
        {"a failure status reads as a reply", 401, R"({"error": "logged_out", "message": "Gone."})",
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.script("characters", Scripted{.status = c.status, .body = c.body});
        Answer<Characters> answer;
        EXPECT_EQ(printed([&] { answer = account::list_characters(link(), "tok"); }), c.log);
        if (c.listed) {
            ASSERT_TRUE(std::holds_alternative<Characters>(answer));
            EXPECT_EQ(std::get<Characters>(answer), *c.listed);
        } else {
            EXPECT_TRUE(std::holds_alternative<AccountError>(answer));
        }
    }
}

TEST_F(ProtocolTest, BodiesAndAuthorisationGoOnTheWireExactly) {
    const std::string version = account::client_version();
    // The version is pinned as a literal here. The play case below builds its expected body from
    // the returned value, so this line is the one that notices a changed version text.
    EXPECT_EQ(version, "20-4b4f525641010014");
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        std::string token;
        std::optional<std::string> body;
        // Compared byte for byte, so the line breaks, the indent of two blanks and the order of
        // the keys count too. In the texts a quote becomes \" and a tab becomes \t, and the lone
        // byte ff, which is not valid UTF-8, goes out as the replacement character ef bf bd. The
        // character id keeps its sign, as -12 shows.
        std::string wire;
    };
    const Case cases[] = {
        {"log in", "POST", "login", "", account::login_body("Ann \"A\"", "pa\tss"),
         "{\n  \"name\": \"Ann \\\"A\\\"\",\n  \"password\": \"pa\\tss\"\n}"},
        {"a new character", "POST", "characters", "tok", account::new_character_body("Bo", "Walker"),
         "{\n  \"name\": \"Bo\",\n  \"look\": \"Walker\"\n}"},
        {"a deletion", "POST", "characters/delete", "tok", account::delete_body(-12),
         "{\n  \"character\": -12\n}"},
        {"play", "POST", "play", "tok", account::play_body(5),
         "{\n  \"character\": 5,\n  \"version\": \"" + version + "\"\n}"},
        {"the claim", "POST", "browser/claim", "", account::claim_body("q", "s", "c"),
         "{\n  \"ask\": \"q\",\n  \"secret\": \"s\",\n  \"code\": \"c\"\n}"},
        {"log out without a token", "POST", "logout", "", std::nullopt, ""},
        {"a text that is not UTF-8 is replaced", "POST", "characters", "tok",
         account::new_character_body("\xff", "L"), "{\n  \"name\": \"\xef\xbf\xbd\",\n  \"look\": \"L\"\n}"},
    };
    // The service keeps its requests across the cases, so each wait names the running total: 1 for
    // the log-in, 7 for the last case and 8 for the listing after the loop.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 204 needs no body, so the call ends simply and only the request matters.
        service.script(c.path, Scripted{.status = 204});
        (void)account::call(link(), c.method, c.path, c.token, c.body);
        // Must hold before the next line, since back() on an empty list is undefined.
        ASSERT_TRUE(service.wait_for_requests(++seen));
        const test_account::Recorded got = service.requests().back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.path, std::string("/v1/") + c.path);
        EXPECT_EQ(got.body, c.wire);
        // With an empty token, as for the log-in, the header is left out altogether and not sent
        // with an empty value.
        EXPECT_EQ(got.header("Authorization"),
                  c.token.empty() ? std::nullopt : std::optional<std::string>("Bearer " + c.token));
        // The content type goes out only together with a body, so the log-out without one has no
        // such header.
        EXPECT_EQ(got.header("Content-Type"),
                  c.body ? std::optional<std::string>("application/json; charset=utf-8") : std::nullopt);
    }
    // The listing sends the header even with an empty token.
    service.script("characters", Scripted{.status = 204});
    (void)account::list_characters(link(), "");
    ASSERT_TRUE(service.wait_for_requests(++seen));
    EXPECT_EQ(service.requests().back().method, "GET");
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer ");
}

TEST_F(ProtocolTest, OnlyTheConfiguredCertificateIsTrustedAndOnlyOverHttps) {
    // A well-formed certificate that the service does not use, so it can be loaded but does not
    // match.
    const test_account::Certificate other = test_account::make_certificate();
    struct Case {
        const char* what;
        // Without a path the system's own certificate store decides.
        std::optional<std::filesystem::path> cert;
        std::string base;
        std::string log_start;  // the start of the log line, or empty when the call is to succeed
    };
    // A certificate file that can't be read or holds no certificate ends the call with its own
    // message, which is known in full. For refused TLS and for plain http only the start is given,
    // because the rest of the wording comes from the libraries below.
    const Case cases[] = {
        {"the service's own certificate", project.write("own.pem", service.certificate().cert_pem),
         service.base(), ""},
        {"a key before the certificate is passed over",
         project.write("both.pem", service.certificate().key_pem + service.certificate().cert_pem),
         service.base(), ""},
        {"another certificate", project.write("other.pem", other.cert_pem), service.base(),
         "account service: SSL"},
        {"no file", project.path() / "missing.pem", service.base(),
         "account service: its certificate " + (project.path() / "missing.pem").string() +
             ": No such file or directory\n"},
        {"a key alone", project.write("key.pem", service.certificate().key_pem), service.base(),
         "account service: its certificate " + (project.path() / "key.pem").string() +
             ": No pem encoded cert found\n"},
        {"plain http", project.write("own2.pem", service.certificate().cert_pem),
         "http://127.0.0.1:" + std::to_string(service.port()),
         "account service: Protocol \"http\" not supported"},
        {"the system store does not know the test service", std::nullopt, service.base(),
         "account service: SSL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good reply waits in each case, also where the call must fail. A call that got through
        // by mistake would then return a session and be noticed.
        service.script("login", Scripted{.status = 200, .body = R"({"session": "t"})"});
        Answer<Reply> answer;
        const account::Link to{.base = c.base, .cert = c.cert};
        const std::string log =
            printed([&] { answer = account::call(to, "POST", "login", "", std::nullopt); });
        if (c.log_start.empty()) {
            EXPECT_EQ(log, "");
            EXPECT_TRUE(std::holds_alternative<Reply>(answer));
        } else {
            // If the log is shorter than the expected start, substr returns what there is, so the
            // comparison fails instead of throwing. The full log is shown on failure.
            EXPECT_EQ(log.substr(0, c.log_start.size()), c.log_start) << log;
            ASSERT_TRUE(std::holds_alternative<AccountError>(answer));
            EXPECT_EQ(std::get<AccountError>(answer).text, generic);
        }
    }
    // Neither the refused TLS nor plain http reached the service's request reading.
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(ProtocolTest, NeitherAHeaderWithALineBreakNorAnEndlessReplyGetsThrough) {
    ::testing::internal::CaptureStderr();
    // The token becomes part of the Authorization header, so its line break would start a header
    // of its own. The call is refused before anything is sent, which is why the service has seen
    // no request.
    const Answer<Reply> injected = account::call(link(), "POST", "play", "a\r\nX-Evil: 1", std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "account service: a header holds a line break\n");
    EXPECT_TRUE(std::holds_alternative<AccountError>(injected));
    EXPECT_TRUE(service.requests().empty());

    // One byte over the limit: 1048577 blanks against 1048576. The log has to name the length, so
    // the size is judged before the body is read as JSON, where blanks alone would fail as well.
    service.script("play", Scripted{.status = 200, .body = std::string(http::max_reply_bytes + 1, ' ')});
    ::testing::internal::CaptureStderr();
    const Answer<Reply> endless = account::call(link(), "POST", "play", "tok", std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "account service: the reply is longer than 1048576 bytes\n");
    EXPECT_TRUE(std::holds_alternative<AccountError>(endless));
}

TEST(HttpProxy, TheEnvironmentIsReadInItsOrder) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        http::ProxyChoice choice;
    };
    // The first variable that is set and not empty gives the proxy, whatever the later ones say.
    // The list of exempt hosts is looked up separately, so no_proxy alone yields an empty proxy
    // together with "y".
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"ALL_PROXY first", {{"ALL_PROXY", "a"}, {"all_proxy", "b"}, {"HTTPS_PROXY", "c"}}, {"a", ""}},
        {"all_proxy before HTTPS_PROXY", {{"all_proxy", "b"}, {"HTTPS_PROXY", "c"}}, {"b", ""}},
        {"HTTPS_PROXY before https_proxy",
         {{"HTTPS_PROXY", "c"}, {"https_proxy", "d"}, {"http_proxy", "f"}},
         {"c", ""}},
        {"https_proxy before HTTP_PROXY", {{"https_proxy", "d"}, {"HTTP_PROXY", "e"}}, {"d", ""}},
        {"HTTP_PROXY before http_proxy", {{"HTTP_PROXY", "e"}, {"http_proxy", "f"}}, {"e", ""}},
        {"http_proxy last", {{"http_proxy", "f"}}, {"f", ""}},
        {"an empty one is passed over", {{"ALL_PROXY", ""}, {"http_proxy", "f"}}, {"f", ""}},
        {"NO_PROXY before no_proxy", {{"http_proxy", "f"}, {"NO_PROXY", "x"}, {"no_proxy", "y"}}, {"f", "x"}},
        {"no_proxy", {{"no_proxy", "y"}}, {"", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stands in for the real environment, so the cases neither depend on the process's
        // variables nor change them. A missing name gives nullopt and an empty variable gives an
        // empty text; the reader has to pass over both.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(http::proxy_from_environment(lookup), c.choice);
    }
}

TEST_F(ProtocolTest, AProxyFromTheEnvironmentCarriesCallsUnlessTheHostIsExempt) {
    // A loopback port with nothing behind it: the proxy refuses every connection.
    std::uint16_t closed = 0;
    {
        // The second service exists only to obtain a port number. Ending it with the block leaves
        // that port without a listener.
        AccountService gone;
        closed = gone.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed);
    // All eight names are cleared, because an inherited ALL_PROXY would come before https_proxy
    // and an inherited NO_PROXY could exempt the loopback host.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
        ::unsetenv(name);
    ::setenv("https_proxy", proxy.c_str(), 1);
    // The refused call never reaches the service, so this one reply is still there for the direct
    // call and gives it the session "t".
    service.script("login", Scripted{.status = 200, .body = R"({"session": "t"})"});
    const std::string refused = printed([&] {
        EXPECT_TRUE(
            std::holds_alternative<AccountError>(account::call(link(), "POST", "login", "", std::nullopt)));
    });
    // Only the start is compared, as the wording of a failed connection belongs to the library.
    EXPECT_TRUE(refused.starts_with("account service: ")) << refused;
    EXPECT_TRUE(service.requests().empty());

    ::setenv("no_proxy", "127.0.0.1", 1);
    // The proxy is still set, so it is no_proxy that lets this call go direct. The change takes
    // effect between two calls of one process, so the environment is not read just once.
    const Answer<Reply> direct = account::call(link(), "POST", "login", "", std::nullopt);
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    // Both variables are unset before this check, since a failed ASSERT leaves the test at once
    // and later tests would inherit them.
    ASSERT_TRUE(std::holds_alternative<Reply>(direct));
    EXPECT_EQ(std::get<Reply>(direct).session, "t");
}

TEST(PassHex, ThePassTextDecodesOrMakesNoSense) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // Blanks, tabs and line breaks around the text are dropped and both letter cases count, so "
    // \t0aFf10\n " gives the bytes 0a, ff and 10. An odd number of digits, a character that is no
    // hex digit or a blank inside gives nothing. So does a text that is empty or all blanks: it is
    // no pass, not a pass of zero bytes.
    const Case cases[] = {
        {" \t0aFf10\n ", std::vector<std::uint8_t>{0x0a, 0xff, 0x10}},
        {"00", std::vector<std::uint8_t>{0}},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"0 a0", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pass::from_hex(c.text), c.bytes);
    }
}

}  // namespace
}  // namespace korvale
