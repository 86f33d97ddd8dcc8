/*
 * Runs account requests on worker threads and folds their single reply into a session that the
 * owner polls. A request goes through submit, which makes a hand-off, keeps the receiving end in
 * `reports` and gives the sending end to the worker. Calling poll takes the reply without waiting
 * for the worker, and apply then updates the token, characters and note and returns the news. An
 * engaged `reports` means a request is under way, so new requests are turned away until poll or
 * cancel clears it. Worker and session share the hand-off, guarded by its mutex, and an atomic
 * stop flag.
 */
#include "account/account_session.h"

#include "account/account_local.h"
#include "account/worker.h"
#include "base/utf8.h"
#include "platform/http/http.h"
#include "platform/os/os.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace korvale {

namespace account {

// Builds the key a login is stored under, so reading, writing and removing must all pass the same
// base. Changing the format would leave saved logins unfound.
std::string credential_target(std::string_view base) {
    return fmt::format("{}: {}", "Korvale", base);
}

// Turns a worker that ended without a report into an ordinary error outcome, so apply needs no
// separate case for it.
AccountOutcome ended_report() {
    return AccountOutcome{.error = unreachable_error("the thread ended")};
}

// The cause goes to stderr while the player gets a fixed sentence. The explicit length is needed
// because a string_view need not end in a null byte.
std::string unreachable(std::string_view cause) {
    std::fprintf(stderr, "account service: %.*s\n", static_cast<int>(cause.size()), cause.data());
    return "The login service can't be reached. Try again in a moment.";
}

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// The result points into the caller's text, so that text must outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Dropping the end slashes makes "host/" and "host" share one stored login. " host// " gives
// "host"; "///" or blank text gives nothing, which means no service.
std::optional<std::string> base_address(std::string_view accounts) {
    std::string_view base = trimmed(accounts);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::nullopt;
    return std::string(base);
}

// The shared middle of a hand-off: at most one report, and which ends are gone.
struct HandOff {
    // Guards the three fields below, which the worker and the session's thread both touch.
    std::mutex mutex;
    std::optional<AccountOutcome> report;
    bool sender_gone = false;
    bool receiver_gone = false;
};

ReportSender::ReportSender(std::shared_ptr<HandOff> hand_off) : hand_off_(std::move(hand_off)) {}

// A moved-from sender holds no hand-off and so reports nothing; destroying an unused one tells the
// receiver that no report will come.
ReportSender::~ReportSender() {
    if (!hand_off_) return;
    std::lock_guard lock(hand_off_->mutex);
    hand_off_->sender_gone = true;
}

void ReportSender::send(AccountOutcome report) {
    if (!hand_off_) return;
    {
        // The inner scope releases the lock before the reset below, which may destroy the hand-off
        // together with its mutex.
        std::lock_guard lock(hand_off_->mutex);
        // After a cancel nobody is left to read the report, so it is dropped.
        if (!hand_off_->receiver_gone) hand_off_->report = std::move(report);
        hand_off_->sender_gone = true;
    }
    hand_off_.reset();  // single use
}

ReportReceiver::ReportReceiver(std::shared_ptr<HandOff> hand_off) : hand_off_(std::move(hand_off)) {}

ReportReceiver::~ReportReceiver() {
    if (!hand_off_) return;
    std::lock_guard lock(hand_off_->mutex);
    hand_off_->receiver_gone = true;
}

// Must not be called on a moved-from receiver, as the pointer is used unchecked.
Taken ReportReceiver::take() {
    std::lock_guard lock(hand_off_->mutex);
    // Looked at before `sender_gone`, because send sets both: the other order would lose a
    // delivered report.
    if (hand_off_->report) {
        AccountOutcome report = std::move(*hand_off_->report);
        hand_off_->report.reset();
        return report;
    }
    if (hand_off_->sender_gone) return WorkerEnded{};
    return ReportWaiting{};
}

HandOffEnds make_hand_off() {
    auto shared = std::make_shared<HandOff>();
    return HandOffEnds{.sender = ReportSender(shared), .receiver = ReportReceiver(shared)};
}

PageOpener system_opener() {
    return PageOpener{.name = "xdg-open", .open = os::open_web_page};
}

}  // namespace account

AccountSession AccountSession::open(const ProjectSettings& settings, const std::filesystem::path& project_dir,
                                    std::shared_ptr<credentials::CredentialStore> store) {
    AccountSession session;
    // The libraries' process-wide starts, here on the main thread before any worker exists.
    if (const Status started = http::global_init(); started.failed())
        std::fprintf(stderr, "account service: %s\n", started->text.c_str());
    // A failed start is logged and the session still opens.
    if (sodium_init() < 0) std::fprintf(stderr, "account service: no secure random numbers\n");
    session.store = std::move(store);
    session.base = account::base_address(settings.accounts);
    session.has_service = session.base.has_value();
    if (!session.base) return session;

    const std::string_view cert_text = account::trimmed(settings.accounts_cert);
    // A relative certificate path is taken from the project directory; an absolute one replaces
    // it, by the rules of the path operator.
    if (!cert_text.empty()) session.cert = project_dir / std::filesystem::path(std::string(cert_text));

    if (session.store) {
        const Result<std::optional<std::string>> saved =
            session.store->read(account::credential_target(*session.base));
        // A failed read, a missing entry, an empty token or invalid UTF-8 all leave the session
        // logged out, without a message.
        if (saved.ok() && saved.value() && !saved.value()->empty() && utf8::is_valid(*saved.value())) {
            session.token = *saved.value();
            session.logged_in = true;
        }
    }
    return session;
}

// A store that is missing or fails costs just the saved copy: the login still holds in memory for
// this run.
void AccountSession::keep_login(std::string new_token) {
    if (!base) return;
    if (!store) {
        std::fprintf(stderr, "the login can't be kept: %s\n", "there is no credential store");
    } else if (const Status kept = store->write(account::credential_target(*base), new_token);
               kept.failed()) {
        std::fprintf(stderr, "the login can't be kept: %s\n", kept->text.c_str());
    }
    token = std::move(new_token);
    logged_in = true;
}

// The result of the removal is ignored, so the session is logged out in memory even when the
// stored entry stays.
void AccountSession::forget_login() {
    if (base && store) (void)store->remove(account::credential_target(*base));
    token.reset();
    logged_in = false;
    characters.reset();
    most = 0;
}

// Destroying the receiver marks it gone, so a late report is discarded. The worker itself isn't
// told to stop here; cancel does that through the flag.
void AccountSession::stop_worker() {
    reports.reset();
    busy = false;
    by_browser = false;
}

void AccountSession::cancel() {
    stop->store(true);
    waiting_play.reset();
    stop_worker();
}

void AccountSession::submit(AccountRequest request) {
    // Handled ahead of the check below, which would turn a cancel away just when a worker is
    // running.
    if (std::holds_alternative<AccountRequest::Cancel>(request.body)) {
        cancel();
        return;
    }
    if (!base || reports) return;
    note.clear();
    const account::Link link{.base = *base, .cert = cert};
    if (std::holds_alternative<AccountRequest::LogOut>(request.body)) {
        // Copied first because forget_login clears the token, which the log-out request still
        // needs.
        std::string old_token = token.value_or("");
        forget_login();
        if (const Status started = account::start_log_out(link, std::move(old_token)); started.failed())
            std::fprintf(stderr, "account service: the log-out can't start: %s\n", started->text.c_str());
        return;
    }
    busy = true;
    // Read before the request is moved into the worker.
    by_browser = std::holds_alternative<AccountRequest::Browser>(request.body);
    // Each worker gets its own flag: reusing the old one would either stop the new worker at once
    // or, if cleared, revive a cancelled one.
    stop = std::make_shared<std::atomic<bool>>(false);
    account::HandOffEnds ends = account::make_hand_off();
    reports.emplace(std::move(ends.receiver));
    account::Link worker_link = link;
    worker_link.stop = stop;
    // A worker that can't start drops its sender, which the next poll reads as an ended worker.
    if (const Status started =
            account::start_worker(std::move(ends.sender), std::move(request), std::move(worker_link),
                                  token.value_or(""), account::BrowserWays{.opener = opener});
        started.failed())
        std::fprintf(stderr, "account service: the worker can't start: %s\n", started->text.c_str());
}

// One play request can wait, and the latest wins: queueing 5 and then 9 during a request plays 9.
void AccountSession::queue_play(std::int64_t character) {
    if (reports) {
        waiting_play = character;
        return;
    }
    submit(AccountRequest{AccountRequest::Play{character}});
}

AccountNews AccountSession::poll() {
    if (!reports) return {};
    account::Taken taken = reports->take();
    if (std::holds_alternative<account::ReportWaiting>(taken)) return {};
    if (std::holds_alternative<account::WorkerEnded>(taken)) return apply(account::ended_report());
    return apply(std::move(std::get<AccountOutcome>(taken)));
}

AccountNews AccountSession::apply(AccountOutcome report) {
    // Comes first because submit refuses work while `reports` is engaged, which would lose the
    // waiting play request below.
    stop_worker();
    AccountNews news;
    if (report.session) keep_login(std::move(*report.session));
    if (report.characters) {
        characters = std::move(report.characters->list);
        most = report.characters->most;
    }
    if (report.error) {
        // Runs after the new token and characters are stored, so a reply that carries both those
        // and `logged_out` ends logged out with no characters.
        if (report.error->logged_out) forget_login();
        note = report.error->text;
        news = report.error->text;
    } else if (report.pass) {
        news = std::move(*report.pass);
    }
    if (waiting_play) {
        const std::int64_t character = *waiting_play;
        // Emptied before submitting, so the request is sent once. It goes out even after an error;
        // submit then clears `note`, but `news` still carries the text to the caller.
        waiting_play.reset();
        submit(AccountRequest{AccountRequest::Play{character}});
    }
    return news;
}

AccountStatus AccountSession::status() const {
    return AccountStatus{.message = note,
                         .characters = characters,
                         .most = most,
                         .service = has_service,
                         .by_address = by_address,
                         .logged_in = logged_in,
                         .busy = busy,
                         .browser_waiting = by_browser};
}

}  // namespace korvale
