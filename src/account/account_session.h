#pragma once
// The client's link to the account service: whether one is configured and where, the bearer token of
// the logged-in player with its saved copy, the character list and the flags the interface shows.
//
// The saved login is one secret in the system credential store under `account::credential_target`
// of the base address; the token goes nowhere else, and it is never printed. Where the store refuses
// to keep it, "the login can't be kept: {}" with the store's reason goes to standard error and the
// login holds for this run only.
//
// Work on the service runs on a login worker thread (see worker.h) whose one report the shell takes
// each frame with `poll`; the session and its fields belong to the main thread, and the worker shares
// only its stop flag and the hand-off of its report. Threads are never joined.

#include "account/account_outcome.h"
#include "assets/project_settings.h"
#include "base/result.h"
#include "platform/credentials/credentials.h"
#include "ui/runtime/interface_state.h"
#include "ui/runtime/requests.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvale {

namespace account {
// "Korvale: {}" with the base address as configured (after trimming).
std::string credential_target(std::string_view base);
// Prints "account service: {}" with the cause on standard error; the sentence shown to the player.
std::string unreachable(std::string_view cause);
// The base address of an `accounts` setting: white space trimmed from both ends, then every trailing
// "/" removed; none when nothing is left.
std::optional<std::string> base_address(std::string_view accounts);
// The report of a worker that ended without sending one: the generic failure "the thread ended".
AccountOutcome ended_report();
}  // namespace account

namespace account {
struct HandOff;

// What a poll found of the worker's report.
struct ReportWaiting {};  // not sent yet, the worker still runs
struct WorkerEnded {};    // the worker ended without sending
using Taken = std::variant<ReportWaiting, WorkerEnded, AccountOutcome>;

// The sending end of a single-use hand-off: one report at most. Dropped unsent, the receiver hears
// that the worker ended; a send after the receiver was dropped is thrown away without a word.
class ReportSender {
public:
    explicit ReportSender(std::shared_ptr<HandOff> hand_off);
    ReportSender(ReportSender&&) noexcept = default;
    ReportSender& operator=(ReportSender&&) noexcept = default;
    ~ReportSender();
    void send(AccountOutcome report);

private:
    std::shared_ptr<HandOff> hand_off_;
};

// The receiving end, polled without waiting on the main thread.
class ReportReceiver {
public:
    explicit ReportReceiver(std::shared_ptr<HandOff> hand_off);
    ReportReceiver(ReportReceiver&&) noexcept = default;
    ReportReceiver& operator=(ReportReceiver&&) noexcept = default;
    ~ReportReceiver();
    Taken take();

private:
    std::shared_ptr<HandOff> hand_off_;
};

struct HandOffEnds {
    ReportSender sender;
    ReportReceiver receiver;
};
HandOffEnds make_hand_off();

// Opens a page in the system's browser; `name` is what a failure's cause names.
struct PageOpener {
    std::string name = {};
    std::function<Status(std::string_view address)> open = {};
};
// The system's way: the address as one argument to the desktop's opener, never through a shell.
PageOpener system_opener();

// How many login workers and log-out threads are still running in the process (they are never
// joined). The one process-wide count of this module, changed only by the threads' start and end.
int threads_running();
// The program's exit with `status`: while an account thread still runs (perhaps inside the TLS
// library), standard output and error are flushed and the process ends at once, before static
// destructors run under it; otherwise the status is handed back for an ordinary return from main.
int exit_program(int status);
}  // namespace account

// What the frame must act on after a report: nothing, a pass for a character, or the error's text.
using AccountNews = std::variant<std::monostate, PlayPass, std::string>;

struct AccountSession {
    std::optional<account::ReportReceiver> reports = {};    // present while a worker's report is awaited
    std::string note = {};                                  // what the login and character screens show
    std::optional<std::vector<Character>> characters = {};  // none until listed
    std::uint64_t most = 0;                                 // how many characters the account may have
    bool has_service = false;
    bool by_address = false;  // joins by address are refused, so never offered
    bool logged_in = false;
    bool busy = false;
    bool by_browser = false;
    std::optional<std::string> base = {};
    std::optional<std::filesystem::path> cert = {};
    std::optional<std::string> token = {};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<credentials::CredentialStore> store = {};  // none: nothing is saved or read
    // The newest Play asked for by getting back into a world while another request ran; it is
    // submitted once that request has reported, and a cancel drops it.
    std::optional<std::int64_t> waiting_play = {};
    account::PageOpener opener = account::system_opener();

    // The session of the project's settings: the base address, the certificate joined onto the
    // project folder, and the saved login when a base address exists (a credential whose data is
    // empty or not UTF-8, or any failure to read, gives no login). Starts the HTTP library.
    static AccountSession open(const ProjectSettings& settings, const std::filesystem::path& project_dir,
                               std::shared_ptr<credentials::CredentialStore> store);

    // Carries out one request: a cancel at once; without a base address nothing else; while a
    // request runs nothing else (without a word); a log-out forgets the login and tells the service on
    // a thread of its own; any other request starts a login worker.
    void submit(AccountRequest request);
    // A Play for getting back into a world: submitted now when nothing runs, else kept as the waiting
    // Play (replacing an older one).
    void queue_play(std::int64_t character);
    // The worker's report, once it has come (or the worker ended without one), applied by `apply`.
    AccountNews poll();
    // Applies a report: the waiting ends; a session is kept as the login, a listing replaces the
    // characters, an error becomes the note (forgetting the login when it says logged out) and drops
    // any pass. Then a waiting Play is submitted.
    AccountNews apply(AccountOutcome report);

    // The login a report brought: saved in the store, then held. Without a base address it is
    // dropped.
    void keep_login(std::string new_token);
    // Deletes the saved login (a store that fails or has none is not an error) and forgets the token,
    // the logged-in flag and the character list; the base address and certificate stay.
    void forget_login();
    // Ends the waiting for the worker's reply and clears the two in-progress flags.
    void stop_worker();
    // Stops the work in progress: the worker's stop flag is set (its call to the service ends), its
    // report is no longer waited for, and the waiting Play is dropped.
    void cancel();

    // The interface's account view.
    AccountStatus status() const;
};

}  // namespace korvale
