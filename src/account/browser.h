#pragma once
// The browser login: the player logs in on the service's own page and the browser is sent back to a
// one-shot listener of the game on 127.0.0.1.
//
// The login POSTs "browser" for an `ask` and a `secret`, opens
// "{base}/login?for={ask}&port={port}&state={state}" (every "//127.0.0.1" of the base written
// "//localhost" in the page only), and waits for "GET /?code=...&for=...&state=..." on the listener.
// `state` is 32 random bytes in hex, made for this login alone: a callback is accepted only with that
// state (compared in constant time), the `ask` as its `for`, and a code of 1 to 128 ASCII letters and
// digits; it is answered with the logged-in page, anything else with 404 "There is nothing here." and
// the wait goes on. The code is then claimed with POST "browser/claim" {ask, secret, code}.
//
// The wait is one loop of 50 ms passes that looks at the stop flag every pass (a set flag ends the
// login with nothing) and ends with "That took too long. Try again." from 600 s after the page was
// opened. Connections are read inside the loop without blocking, one at a time in the order they came,
// each with at most 4096 bytes and 2 s for its request (a request line not in within 2 s, or not
// UTF-8, is closed without an answer).
//
// A listener that can't be made, a page address that is not https or holds a double quote or white
// space, or an opener that fails: "logging in by browser: {cause}" on standard error and the player
// text "Your browser can't be opened. Log in here instead.".

#include "account/protocol.h"
#include "account/worker.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvale::account {

inline constexpr std::size_t browser_request_bytes = 4096;

// The claim's reply or failure; none when stopped.
std::optional<Answer<Reply>> browser_login(const Link& link, const BrowserWays& ways);

// The parts of a callback's request line that decide it ("GET /?a=b&c=d HTTP/1.1"): a key's value is
// the rest of the first piece of the query that begins with the key and "="; none when absent or when
// the line is not such a request.
std::optional<std::string> callback_value(std::string_view request_line, std::string_view key);
// Whether the request line carries a code the login takes: "GET /?", a code of 1 to 128 ASCII letters
// and digits, `for` exactly the ask, and the login's state. The answer is the code.
std::optional<std::string> accepted_code(std::string_view request_line, std::string_view ask,
                                         std::string_view state);

}  // namespace korvale::account
