#pragma once
// The login worker: the calls one account request makes, in order, gathered into one report.
//
//   LogIn, Register   POST "login"/"register" {name, password}, then the listing with the new session
//   Browser           the browser login (browser.h), then the listing with the claimed session
//   ListCharacters    the listing with the token
//   CreateCharacter   POST "characters" {name, look}, then the listing
//   DeleteCharacter   POST "characters/delete" {character}, then the listing
//   Play              POST "play" {character, version}; its pass decoded from hex
//
// A failed call ends the sequence with its error. A log-in, registration or claim whose reply holds no
// session is a failed log-in ("it gave no session"): an empty login is never kept. A listing after a
// new session keeps the session in the report whatever the listing's outcome. A senseless pass is the
// generic failure "its pass makes no sense". Passwords are wiped once the body is sent.
//
// The log-out post is made on a thread of its own; it is tried up to three times, with a short wait
// between, and a last failure says "account service: the log-out did not reach the service" on
// standard error (never the token).

#include "account/account_session.h"
#include "account/protocol.h"
#include "ui/runtime/requests.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace korvale::account {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the browser login needs of the world outside: the page opener and a clock (the steady clock
// when empty).
struct BrowserWays {
    PageOpener opener = {};
    Clock clock = {};
};

// The report of one request (never Cancel or LogOut), made on the calling thread.
AccountOutcome carry_out(AccountRequest request, const Link& link, std::string_view token,
                         const BrowserWays& ways);

// Starts a worker thread that carries out the request and sends its report. Error: the system's text
// when no thread can start (the sender is then dropped, which the receiver hears as an ended worker).
Status start_worker(ReportSender sender, AccountRequest request, Link link, std::string token,
                    BrowserWays ways);

// Starts the one-shot log-out thread. Error: the system's text when no thread can start.
Status start_log_out(Link link, std::string token);
// The log-out post with its tries, on the calling thread; `pause` waits after the given failed try
// (the thread waits 250 ms after the first, 500 ms after the second).
void log_out(const Link& link, std::string_view token, const std::function<void(int)>& pause);

}  // namespace korvale::account
