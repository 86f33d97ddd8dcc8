#include "account/account_session.h"

#include "account/account_local.h"

#include "base/utf8.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace korvale {

namespace account {

std::string credential_target(std::string_view base) { return fmt::format("{}: {}", "Korvale", base); }

std::string unreachable(std::string_view cause) {
    std::fprintf(stderr, "account service: %.*s\n", static_cast<int>(cause.size()), cause.data());
    return "The login service can't be reached. Try again in a moment.";
}

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> base_address(std::string_view accounts) {
    std::string_view base = trimmed(accounts);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::nullopt;
    return std::string(base);
}

}  // namespace account

AccountSession AccountSession::open(const ProjectSettings& settings, const std::filesystem::path& project_dir,
                                    std::shared_ptr<credentials::CredentialStore> store) {
    AccountSession session;
    session.store = std::move(store);
    session.base = account::base_address(settings.accounts);
    session.has_service = session.base.has_value();
    if (!session.base) return session;

    const std::string_view cert_text = account::trimmed(settings.accounts_cert);
    if (!cert_text.empty()) session.cert = project_dir / std::filesystem::path(std::string(cert_text));

    if (session.store) {
        const Result<std::optional<std::string>> saved =
            session.store->read(account::credential_target(*session.base));
        if (saved.ok() && saved.value() && !saved.value()->empty() && utf8::is_valid(*saved.value())) {
            session.token = *saved.value();
            session.logged_in = true;
        }
    }
    return session;
}

void AccountSession::keep_login(std::string new_token) {
    if (!base) return;
    if (!store) {
        std::fprintf(stderr, "the login can't be kept: %s\n", "there is no credential store");
    } else if (const Status kept = store->write(account::credential_target(*base), new_token); kept.failed()) {
        std::fprintf(stderr, "the login can't be kept: %s\n", kept->text.c_str());
    }
    token = std::move(new_token);
    logged_in = true;
}

void AccountSession::forget_login() {
    if (base && store) (void)store->remove(account::credential_target(*base));
    token.reset();
    logged_in = false;
    characters.reset();
    most = 0;
}

void AccountSession::stop_worker() {
    busy = false;
    by_browser = false;
}

void AccountSession::cancel() {
    stop->store(true);
    stop_worker();
}

AccountStatus AccountSession::status() const {
    return AccountStatus{.message = note, .characters = characters, .most = most, .service = has_service,
                         .by_address = by_address, .logged_in = logged_in, .busy = busy,
                         .browser_waiting = by_browser};
}

}  // namespace korvale
