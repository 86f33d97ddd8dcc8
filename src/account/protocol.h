#pragma once
// The account service's protocol: JSON over HTTPS under "{base}/v1/{path}".
//
// Every call makes its own HTTP client (`make_client`): the certificate file is read anew each time
// (its first certificate section is then the only trusted root; without a file, the system store),
// the proxy comes from the environment, and the call has a 10 s connect limit, a 60 s total limit and
// ends early when the link's stop flag is set. Calls run only on the login worker and the log-out
// thread.
//
// Authorisation: "Authorization: Bearer {token}" when the token is not empty; the character listing
// sends it always, also with an empty token.
//
// Bodies are written pretty-printed with two-space indents, in the field order the service expects;
// texts that are not UTF-8 are written with replacement characters. Replies are read strictly: keys
// the client does not know are passed over whatever they hold, but a key given twice, a value of the
// wrong type or a missing required field fails the whole reply. A `session` is a token only when it
// is at most 4096 bytes of visible ASCII (0x21 to 0x7E): anything else fails the reply, so that no
// reply can put a line break into the headers of later calls.
//
// Judging a reply: no status (the client's error text), 204 (everything empty), 2xx (the body as the
// record), any other status (the body as a `Reply`: its `message` shown to the player, `logged_out`
// when its `error` is "logged_out"; without a message, or unreadable, the generic failure naming the
// status). Every generic failure goes through `account::unreachable`, which prints its cause as
// "account service: {}". Causes never quote a body or a header. A call ended by its link's stop flag
// fails with the client's text and prints nothing: nobody waits for its report.

#include "account/account_outcome.h"
#include "base/result.h"
#include "platform/http/http.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvale {

// What every endpoint but the character listing answers; missing texts are empty.
struct Reply {
    std::string session = {};
    std::string pass = {};
    std::optional<std::string> web = {};
    std::string ask = {};
    std::string secret = {};
    std::string code = {};
    std::string error = {};
    std::string message = {};
    bool operator==(const Reply&) const = default;
};

// A record of the service, or the failure the player is told.
template <class T>
using Answer = std::variant<T, AccountError>;

namespace account {

inline constexpr std::size_t max_token_bytes = 4096;

// Where calls go: the trimmed base address, the certificate file, and the flag that stops a call.
struct Link {
    std::string base = {};
    std::optional<std::filesystem::path> cert = {};
    std::shared_ptr<const std::atomic<bool>> stop = {};
};

// The generic failure: prints "account service: {}" with the cause on standard error.
AccountError unreachable_error(std::string_view cause);

// A fresh client for one call. Failures: "its certificate {path}: {system text}" and
// "its certificate {path}: No pem encoded cert found", through `unreachable_error`.
Answer<http::ClientSettings> make_client(const Link& link);
// One request; the reply judged by `read_reply`.
Answer<Reply> call(const Link& link, std::string_view method, std::string_view path, std::string_view token,
                   std::optional<std::string> body);
Answer<Reply> read_reply(const Result<http::Response>& outcome);
// GET "characters", always authorised; a 204 is an empty list of at most 0.
Answer<Characters> list_characters(const Link& link, std::string_view token);
Answer<Characters> read_listing(const Result<http::Response>& outcome);

// The strict readers of the bodies. Errors name the field ("'most' is missing"), never the body.
Result<Reply> read_reply_json(std::string_view text);
Result<Characters> read_characters_json(std::string_view text);
bool is_token(std::string_view text);

// "200 OK", "404 Not Found", ...; the number alone for a status without a standard phrase.
std::string status_text(long status);

// The bodies, byte for byte as sent.
std::string login_body(std::string_view name, std::string_view password);
std::string new_character_body(std::string_view name, std::string_view look);
std::string delete_body(std::int64_t character);
std::string play_body(std::int64_t character);
std::string claim_body(std::string_view ask, std::string_view secret, std::string_view code);
// The play body's client version: the protocol version, "-", the build identity in lower-case hex.
std::string client_version();

// Overwrites a text that held a secret, then empties it.
void wipe(std::string& secret);

}  // namespace account

namespace pass {
// The pass bytes of a play reply's hex text (blanks around it allowed, digits of either case); none
// when it is empty, of odd length or holds anything but hex digits.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
}  // namespace pass

}  // namespace korvale
