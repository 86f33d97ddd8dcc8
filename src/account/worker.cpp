/*
 * Carries out account requests on detached threads and gathers each one's outcome into a single
 * report. `carry_out` picks the sequence for the kind of request; its helpers make the service
 * calls one after another, write the session, characters, pass or error into that report, and stop
 * at the first failure. `start_worker` runs this on a thread that owns all it uses and sends the
 * report at the end, while the log-out thread reports to nobody. Both kinds of thread are counted,
 * and `exit_program` uses the count to choose how the process ends.
 */
#include "account/worker.h"

#include "account/browser.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvale::account {

namespace {

// Changed by the thread that starts the work and by the started one as it ends, so it has to be
// atomic.
std::atomic<int> live_threads{0};

// Counts a thread from before it starts to its last statement, so that no moment of its life is
// missed by `threads_running`.
class Counted {
public:
    Counted() { live_threads.fetch_add(1); }
    // A move hands the count over instead of adding to it: however often the closure is moved on
    // its way into the thread, one thread counts once.
    Counted(Counted&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (held_) live_threads.fetch_sub(1);
    }

private:
    bool held_ = true;
};

// Starts `body` on a detached thread; the system's text when it can't.
template <class Body>
Status start_thread(Body body) {
    try {
        // The count rises while the closure is built, before the thread exists, and falls when the
        // closure is destroyed. That also covers a constructor that throws. Nobody joins a
        // detached thread, so `body` must own what it uses.
        std::thread([counted = Counted(), body = std::move(body)]() mutable { body(); }).detach();
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }
    return {};
}

// Null on success. The pointer leads into `answer`, so callers copy the error into the report
// while the answer still lives.
template <class T>
const AccountError* error_of(const Answer<T>& answer) {
    return std::get_if<AccountError>(&answer);
}

// A new session from a log-in, registration or claim, then the listing with it.
void take_session(AccountOutcome& report, const Link& link, const Reply& reply) {
    if (reply.session.empty()) {
        report.error = unreachable_error("it gave no session");
        return;
    }
    report.session = reply.session;
    Answer<Characters> listed = list_characters(link, reply.session);
    if (const AccountError* error = error_of(listed))
        report.error = *error;
    else
        report.characters = std::move(std::get<Characters>(listed));
}

// Unlike `take_session`, this leaves the report's session alone: the token is one the caller
// already had.
void list(AccountOutcome& report, const Link& link, std::string_view token) {
    Answer<Characters> listed = list_characters(link, token);
    if (const AccountError* error = error_of(listed))
        report.error = *error;
    else
        report.characters = std::move(std::get<Characters>(listed));
}

// A call whose reply is not read: on success the listing follows.
void change_then_list(AccountOutcome& report, const Link& link, std::string_view path, std::string_view token,
                      std::string body) {
    const Answer<Reply> changed = call(link, "POST", path, token, std::move(body));
    if (const AccountError* error = error_of(changed))
        report.error = *error;
    else
        list(report, link, token);
}

void log_in(AccountOutcome& report, const Link& link, std::string_view path, std::string& name,
            std::string& password) {
    std::string body = login_body(name, password);
    // The body now has its own copy of the password, so the request's copy can go before the call,
    // which may take long.
    wipe(password);
    // The empty token leaves out the authorisation header: there is no login yet.
    const Answer<Reply> answer = call(link, "POST", path, "", std::move(body));
    if (const AccountError* error = error_of(answer))
        report.error = *error;
    else
        take_session(report, link, std::get<Reply>(answer));
}

void play(AccountOutcome& report, const Link& link, std::string_view token, std::int64_t character) {
    const Answer<Reply> answer = call(link, "POST", "play", token, play_body(character));
    if (const AccountError* error = error_of(answer)) {
        report.error = *error;
        return;
    }
    const Reply& reply = std::get<Reply>(answer);
    // An empty pass gives none as well, so a reply without a pass ends as an error and not as an
    // empty `PlayPass`.
    std::optional<std::vector<std::uint8_t>> bytes = pass::from_hex(reply.pass);
    if (!bytes) {
        report.error = unreachable_error("its pass makes no sense");
        return;
    }
    report.pass = PlayPass{.pass = std::move(*bytes), .web = reply.web, .character = character};
}

}  // namespace

// The request is taken by value so that `log_in` can wipe the password inside it. A kind without a
// branch below yields an empty report.
AccountOutcome carry_out(AccountRequest request, const Link& link, std::string_view token,
                         const BrowserWays& ways) {
    AccountOutcome report;
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AccountRequest::LogIn>) {
                log_in(report, link, "login", r.name, r.password);
            } else if constexpr (std::is_same_v<R, AccountRequest::Register>) {
                log_in(report, link, "register", r.name, r.password);
            } else if constexpr (std::is_same_v<R, AccountRequest::Browser>) {
                // Two layers: no value at all means the login was stopped, otherwise the answer
                // holds either the claimed reply or an error.
                std::optional<Answer<Reply>> claimed = browser_login(link, ways);
                if (!claimed) return;  // stopped: an empty report
                if (const AccountError* error = error_of(*claimed))
                    report.error = *error;
                else
                    take_session(report, link, std::get<Reply>(*claimed));
            } else if constexpr (std::is_same_v<R, AccountRequest::ListCharacters>) {
                list(report, link, token);
            } else if constexpr (std::is_same_v<R, AccountRequest::CreateCharacter>) {
                change_then_list(report, link, "characters", token, new_character_body(r.name, r.look));
            } else if constexpr (std::is_same_v<R, AccountRequest::DeleteCharacter>) {
                change_then_list(report, link, "characters/delete", token, delete_body(r.character));
            } else if constexpr (std::is_same_v<R, AccountRequest::Play>) {
                play(report, link, token, r.character);
            }
            // Cancel and LogOut are the session's own.
        },
        request.body);
    return report;
}

Status start_worker(ReportSender sender, AccountRequest request, Link link, std::string token,
                    BrowserWays ways) {
    // Everything is moved into the closure, since the caller's variables may be gone while the
    // thread still runs; `mutable` allows the move and the wipe inside.
    return start_thread([sender = std::move(sender), request = std::move(request), link = std::move(link),
                         token = std::move(token), ways = std::move(ways)]() mutable {
        AccountOutcome report = carry_out(std::move(request), link, token, ways);
        // `carry_out` only views the token, so the wipe has to wait until it has returned.
        wipe(token);
        sender.send(std::move(report));
    });
}

void log_out(const Link& link, std::string_view token, const std::function<void(int)>& pause) {
    constexpr int tries = 3;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        const Answer<Reply> answer = call(link, "POST", "logout", token, std::nullopt);
        // Other errors, such as a connection that failed, are worth another try.
        const AccountError* error = error_of(answer);
        // The service's own refusal (the login is no longer valid, say) is its last word.
        if (error == nullptr || error->logged_out) return;
        // No wait after the last try: with the thread's pauses of 250 and 500 ms, three failed
        // tries spend 750 ms waiting.
        if (attempt < tries) pause(attempt);
    }
    std::fprintf(stderr, "account service: the log-out did not reach the service\n");
}

Status start_log_out(Link link, std::string token) {
    return start_thread([link = std::move(link), token = std::move(token)]() mutable {
        log_out(link, token,
                [](int attempt) { std::this_thread::sleep_for(attempt * std::chrono::milliseconds(250)); });
        // `log_out` sends the same token on each try, so it is wiped only after the last one.
        wipe(token);
    });
}

int threads_running() {
    return live_threads.load();
}

// With no thread left the status goes back to the caller for an ordinary exit. Otherwise the
// process ends at once and this does not return: running static destructors could pull objects
// from under a thread still in a call.
int exit_program(int status) {
    if (threads_running() == 0) return status;
    // `_Exit` need not write out buffered output, so both streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace korvale::account
