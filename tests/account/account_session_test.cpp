// The account session's saved login over an in-memory credential store and one that refuses.

#include "account/account_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale {
namespace {

using credentials::MemoryStore;

// A store where no Secret Service answers.
class RefusingStore final : public credentials::CredentialStore {
public:
    Status write(std::string_view, std::string_view) override { return Error{"no keyring answers"}; }
    Result<std::optional<std::string>> read(std::string_view) override { return Error{"no keyring answers"}; }
    Status remove(std::string_view) override { return Error{"no keyring answers"}; }
};

// Counts reads, so a session without a service can be seen to ask nothing.
class CountingStore final : public credentials::CredentialStore {
public:
    Status write(std::string_view t, std::string_view s) override { return inner.write(t, s); }
    Result<std::optional<std::string>> read(std::string_view t) override {
        ++reads;
        return inner.read(t);
    }
    Status remove(std::string_view t) override { return inner.remove(t); }
    MemoryStore inner;
    int reads = 0;
};

ProjectSettings with_accounts(std::string accounts, std::string cert = {}) {
    ProjectSettings settings;
    settings.accounts = std::move(accounts);
    settings.accounts_cert = std::move(cert);
    return settings;
}

TEST(AccountSession, TheBaseAddressIsTrimmed) {
    struct Case {
        const char* accounts;
        std::optional<std::string> base;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"///", std::nullopt},
        {"https://accounts.example", "https://accounts.example"},
        {"  https://accounts.example//  ", "https://accounts.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accounts);
        EXPECT_EQ(account::base_address(c.accounts), c.base);
    }
    EXPECT_EQ(account::credential_target("https://accounts.example"), "Korvale: https://accounts.example");
}

TEST(AccountSession, OpeningReadsTheSavedLoginOnlyWithAService) {
    auto store = std::make_shared<CountingStore>();
    ASSERT_FALSE(store->write("Korvale: https://a.example", "the-token").failed());

    const AccountSession none = AccountSession::open(with_accounts("  "), "/games/demo", store);
    EXPECT_FALSE(none.has_service);
    EXPECT_FALSE(none.logged_in);
    EXPECT_EQ(store->reads, 0);  // no service: no credential is read

    const AccountSession session =
        AccountSession::open(with_accounts("https://a.example/", " certs/ca.pem "), "/games/demo", store);
    EXPECT_TRUE(session.has_service);
    EXPECT_TRUE(session.logged_in);
    EXPECT_EQ(session.token, "the-token");
    EXPECT_EQ(session.cert, std::filesystem::path("/games/demo/certs/ca.pem"));
    EXPECT_EQ(store->reads, 1);
}

TEST(AccountSession, AnEmptyOrBrokenSavedLoginIsNoLogin) {
    for (const char* saved : {"", "\xff\xfe"}) {
        auto store = std::make_shared<MemoryStore>();
        ASSERT_FALSE(store->write("Korvale: https://a.example", saved).failed());
        const AccountSession session = AccountSession::open(with_accounts("https://a.example"), "/p", store);
        EXPECT_FALSE(session.logged_in);
        EXPECT_FALSE(session.token.has_value());
    }
    const AccountSession refused =
        AccountSession::open(with_accounts("https://a.example"), "/p", std::make_shared<RefusingStore>());
    EXPECT_FALSE(refused.logged_in);
}

TEST(AccountSession, ALoginIsKeptInTheStoreOrSaidToBeLost) {
    auto store = std::make_shared<MemoryStore>();
    AccountSession session = AccountSession::open(with_accounts("https://a.example"), "/p", store);
    session.keep_login("fresh-token");
    EXPECT_TRUE(session.logged_in);
    EXPECT_EQ(store->read("Korvale: https://a.example").value(), std::optional<std::string>("fresh-token"));

    AccountSession refused =
        AccountSession::open(with_accounts("https://a.example"), "/p", std::make_shared<RefusingStore>());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    refused.keep_login("secret-token");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "the login can't be kept: no keyring answers\n");
    EXPECT_EQ(out.find("secret-token"), std::string::npos);
    EXPECT_TRUE(refused.logged_in);  // for this run

    AccountSession without = AccountSession::open(with_accounts(""), "/p", store);
    without.keep_login("dropped");
    EXPECT_FALSE(without.logged_in);
    EXPECT_FALSE(without.token.has_value());
}

TEST(AccountSession, ForgettingTheLoginDeletesItAndTheCharacters) {
    auto store = std::make_shared<MemoryStore>();
    AccountSession session = AccountSession::open(with_accounts("https://a.example"), "/p", store);
    session.keep_login("t");
    session.characters = std::vector<Character>{{.id = 3, .name = "Ann", .look = "Walker"}};
    session.most = 4;
    session.forget_login();
    EXPECT_FALSE(session.logged_in);
    EXPECT_FALSE(session.token.has_value());
    EXPECT_FALSE(session.characters.has_value());
    EXPECT_EQ(store->read("Korvale: https://a.example").value(), std::nullopt);
    EXPECT_EQ(session.base, "https://a.example");
}

TEST(AccountSession, CancelStopsTheWorkerAndClearsTheFlags) {
    AccountSession session;
    session.busy = session.by_browser = true;
    const auto flag = session.stop;
    session.cancel();
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.by_browser);
}

TEST(AccountSession, TheUnreachableServiceSentence) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(account::unreachable("the thread ended"),
              "The login service can't be reached. Try again in a moment.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "account service: the thread ended\n");
}

}  // namespace
}  // namespace korvale
