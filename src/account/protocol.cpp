/*
 * Builds the calls to the account service, sends them and turns each outcome into either a typed
 * value or an AccountError. A call starts as a method and address, gains a bearer header and a
 * JSON body where it has them, is sent with freshly made client settings, and is judged by one
 * template that replies and character listings share. The JSON bodies, the wiping of strings and
 * the hex decoding of passes stand beside that path. Nothing is kept between calls here.
 */
#include "account/protocol.h"

#include "account/account_local.h"
#include "account/account_session.h"
#include "protocol/client_message.h"

#include <fmt/format.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvale {

namespace account {

namespace {

using ordered = nlohmann::ordered_json;

// Indents by two spaces and leaves non-ASCII text as UTF-8. With the replace handler, invalid
// UTF-8 becomes the replacement character, where the default handler would throw. Keys appear in
// the order they were assigned, because ordered_json keeps it.
std::string pretty(const ordered& body) {
    return body.dump(2, ' ', false, ordered::error_handler_t::replace);
}

// Reads the whole certificate file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{std::strerror(errno)};
    std::ostringstream text;
    // An empty file sets the fail bit on `text`, not on `in`, so it is returned as an empty string
    // and is left for the certificate parser to judge.
    text << in.rdbuf();
    if (in.bad()) return Error{std::strerror(errno)};
    return text.str();
}

// Sorts an outcome in a fixed order: no response at all, 204, any other 2xx, then everything else
// as a failure whose body may explain itself. `read_body` sees only the bodies of successes, and
// `no_content` stands for the body a 204 doesn't have.
template <class T, class ReadBody>
Answer<T> judge(const Result<http::Response>& outcome, T no_content, ReadBody read_body) {
    if (!outcome.ok()) return unreachable_error(outcome.error());
    const http::Response& response = outcome.value();
    // Must come before the range test, which 204 also meets; its empty body would otherwise go to
    // the JSON reader.
    if (response.status == 204) return no_content;
    if (response.status >= 200 && response.status <= 299) {
        Result<T> read = read_body(response.body);
        // A success whose body can't be read is reported to the player just like a service that
        // can't be reached.
        if (!read.ok()) return unreachable_error(read.error());
        return std::move(read).value();
    }
    // Failures are read as a Reply whichever T was asked for, so a refused listing can still carry
    // the service's message.
    const Result<Reply> failure = read_reply_json(response.body);
    // A 502 with an HTML page, for instance, gives a cause that starts with "502 Bad Gateway: "
    // and ends with the reader's complaint.
    if (!failure.ok())
        return unreachable_error(fmt::format("{}: {}", status_text(response.status), failure.error()));
    if (failure->message.empty()) return unreachable_error(status_text(response.status));
    // The service's own message is shown as it came and isn't printed. Only the exact error
    // "logged_out" sets the flag on which the session forgets its login; a bare 401 doesn't.
    return AccountError{.text = failure->message, .logged_out = failure->error == "logged_out"};
}

// A call the session stopped: nobody waits for its report, so its end is no failure to print.
std::optional<AccountError> stopped(const Link& link, const Result<http::Response>& outcome) {
    // Only a failed outcome counts as stopped: a response that arrived before the flag took effect
    // is still judged. This has to run before judge, which would print the failure.
    if (outcome.ok() || !link.stop || !link.stop->load()) return std::nullopt;
    return AccountError{.text = outcome.error()};
}

Answer<Reply> send_and_judge(const Link& link, http::Request request) {
    Answer<http::ClientSettings> client = make_client(link);
    if (auto* error = std::get_if<AccountError>(&client)) return *error;
    const Result<http::Response> outcome = http::send(std::get<http::ClientSettings>(client), request);
    // The body may hold a password or a claim secret, so it is wiped once the sending is over,
    // whether that succeeded or not.
    wipe(request.body);
    if (std::optional<AccountError> ended = stopped(link, outcome)) return *ended;
    return read_reply(outcome);
}

// The slash is added here, so the base must not end in one, and `path` must not begin with one:
// "browser" gives the base followed by "/v1/browser".
http::Request request_for(const Link& link, std::string_view method, std::string_view path) {
    return http::Request{.method = std::string(method), .address = fmt::format("{}/v1/{}", link.base, path)};
}

void authorise(http::Request& request, std::string_view token) {
    request.headers.push_back(
        http::Header{.name = "Authorization", .value = fmt::format("Bearer {}", token)});
}

}  // namespace

// Making this error also prints its cause, because unreachable does both; build it only for a
// failure that is really being reported.
AccountError unreachable_error(std::string_view cause) {
    return AccountError{.text = unreachable(cause)};
}

// Runs for each call, so a replaced certificate file or a changed proxy variable takes effect with
// the next one. A configured certificate that can't be read or parsed fails the call instead of
// falling back to the default roots.
Answer<http::ClientSettings> make_client(const Link& link) {
    http::ClientSettings settings;
    if (link.cert) {
        const std::string path = link.cert->string();
        const Result<std::string> file = read_file(*link.cert);
        if (!file.ok()) return unreachable_error(fmt::format("its certificate {}: {}", path, file.error()));
        Result<std::string> root = http::first_certificate(file.value());
        if (!root.ok()) return unreachable_error(fmt::format("its certificate {}: {}", path, root.error()));
        settings.root_pem = std::move(root).value();
    }
    const http::ProxyChoice proxy = http::proxy_from_environment(http::process_environment);
    settings.proxy = proxy.proxy;
    settings.no_proxy = proxy.no_proxy;
    // The flag is shared, not copied by value, which lets a cancel on the main thread reach a
    // transfer already running on the worker.
    settings.stop = link.stop;
    return settings;
}

// An empty token means a call without a login and sends no Authorization header, as the browser
// login does. No body means no Content-Type header either.
Answer<Reply> call(const Link& link, std::string_view method, std::string_view path, std::string_view token,
                   std::optional<std::string> body) {
    http::Request request = request_for(link, method, path);
    if (!token.empty()) authorise(request, token);
    if (body) {
        request.headers.push_back(
            http::Header{.name = "Content-Type", .value = "application/json; charset=utf-8"});
        request.body = std::move(*body);
        wipe(*body);
    }
    return send_and_judge(link, std::move(request));
}

Answer<Reply> read_reply(const Result<http::Response>& outcome) {
    return judge<Reply>(outcome, Reply{}, [](std::string_view text) { return read_reply_json(text); });
}

// Takes the same steps as send_and_judge but judges the outcome as a listing. The bearer header is
// added unconditionally, so the caller must hold a token, and a GET has no body to wipe.
Answer<Characters> list_characters(const Link& link, std::string_view token) {
    http::Request request = request_for(link, "GET", "characters");
    authorise(request, token);
    Answer<http::ClientSettings> client = make_client(link);
    if (auto* error = std::get_if<AccountError>(&client)) return *error;
    const Result<http::Response> outcome = http::send(std::get<http::ClientSettings>(client), request);
    if (std::optional<AccountError> ended = stopped(link, outcome)) return *ended;
    return read_listing(outcome);
}

Answer<Characters> read_listing(const Result<http::Response>& outcome) {
    return judge<Characters>(outcome, Characters{},
                             [](std::string_view text) { return read_characters_json(text); });
}

// Gives 404 as "404 Not Found" and a number missing from the table, such as 299, as "299" alone.
// In this code the text goes only into printed causes, not to the player.
std::string status_text(long status) {
    const char* phrase = nullptr;
    switch (status) {
        case 100:
            phrase = "Continue";
            break;
        case 101:
            phrase = "Switching Protocols";
            break;
        case 200:
            phrase = "OK";
            break;
        case 201:
            phrase = "Created";
            break;
        case 202:
            phrase = "Accepted";
            break;
        case 203:
            phrase = "Non-Authoritative Information";
            break;
        case 204:
            phrase = "No Content";
            break;
        case 205:
            phrase = "Reset Content";
            break;
        case 206:
            phrase = "Partial Content";
            break;
        case 300:
            phrase = "Multiple Choices";
            break;
        case 301:
            phrase = "Moved Permanently";
            break;
        case 302:
            phrase = "Found";
            break;
        case 303:
            phrase = "See Other";
            break;
        case 304:
            phrase = "Not Modified";
            break;
        case 307:
            phrase = "Temporary Redirect";
            break;
        case 308:
            phrase = "Permanent Redirect";
            break;
        case 400:
            phrase = "Bad Request";
            break;
        case 401:
            phrase = "Unauthorized";
            break;
        case 402:
            phrase = "Payment Required";
            break;
        case 403:
            phrase = "Forbidden";
            break;
        case 404:
            phrase = "Not Found";
            break;
        case 405:
            phrase = "Method Not Allowed";
            break;
        case 406:
            phrase = "Not Acceptable";
            break;
        case 407:
            phrase = "Proxy Authentication Required";
            break;
        case 408:
            phrase = "Request Timeout";
            break;
        case 409:
            phrase = "Conflict";
            break;
        case 410:
            phrase = "Gone";
            break;
        case 411:
            phrase = "Length Required";
            break;
        case 412:
            phrase = "Precondition Failed";
            break;
        case 413:
            phrase = "Payload Too Large";
            break;
        case 414:
            phrase = "URI Too Long";
            break;
        case 415:
            phrase = "Unsupported Media Type";
            break;
        case 416:
            phrase = "Range Not Satisfiable";
            break;
        case 417:
            phrase = "Expectation Failed";
            break;
        case 418:
            phrase = "I'm a teapot";
            break;
        case 421:
            phrase = "Misdirected Request";
            break;
        case 422:
            phrase = "Unprocessable Entity";
            break;
        case 423:
            phrase = "Locked";
            break;
        case 424:
            phrase = "Failed Dependency";
            break;
        case 425:
            phrase = "Too Early";
            break;
        case 426:
            phrase = "Upgrade Required";
            break;
        case 428:
            phrase = "Precondition Required";
            break;
        case 429:
            phrase = "Too Many Requests";
            break;
        case 431:
            phrase = "Request Header Fields Too Large";
            break;
        case 451:
            phrase = "Unavailable For Legal Reasons";
            break;
        case 500:
            phrase = "Internal Server Error";
            break;
        case 501:
            phrase = "Not Implemented";
            break;
        case 502:
            phrase = "Bad Gateway";
            break;
        case 503:
            phrase = "Service Unavailable";
            break;
        case 504:
            phrase = "Gateway Timeout";
            break;
        case 505:
            phrase = "HTTP Version Not Supported";
            break;
        case 506:
            phrase = "Variant Also Negotiates";
            break;
        case 507:
            phrase = "Insufficient Storage";
            break;
        case 508:
            phrase = "Loop Detected";
            break;
        case 510:
            phrase = "Not Extended";
            break;
        case 511:
            phrase = "Network Authentication Required";
            break;
        default:
            break;
    }
    return phrase ? fmt::format("{} {}", status, phrase) : fmt::format("{}", status);
}

std::string login_body(std::string_view name, std::string_view password) {
    ordered body;
    body["name"] = name;
    body["password"] = password;
    std::string text = pretty(body);
    // Clears the JSON tree's own copy of the password through a reference. It has to follow the
    // dump, or an empty password would be sent. The returned text still contains the password and
    // is the caller's to wipe.
    wipe(body["password"].get_ref<std::string&>());
    return text;
}

std::string new_character_body(std::string_view name, std::string_view look) {
    ordered body;
    body["name"] = name;
    body["look"] = look;
    return pretty(body);
}

// The character goes out as a JSON number, not a string.
std::string delete_body(std::int64_t character) {
    ordered body;
    body["character"] = character;
    return pretty(body);
}

// The protocol version as it is, a hyphen, then the build identity in lowercase hex without prefix
// or padding: 7 and 255 would give "7-ff".
std::string client_version() {
    return fmt::format("{}-{:x}", protocol_version, build_identity);
}

// Of the bodies built here, this alone carries the client's version beside the character.
std::string play_body(std::int64_t character) {
    ordered body;
    body["character"] = character;
    body["version"] = client_version();
    return pretty(body);
}

std::string claim_body(std::string_view ask, std::string_view secret, std::string_view code) {
    ordered body;
    body["ask"] = ask;
    body["secret"] = secret;
    body["code"] = code;
    return pretty(body);
}

// clear alone would only reset the length and leave the bytes in memory, and a plain memset could
// be optimised away, which sodium_memzero prevents. Only this string's current characters are
// overwritten; copies made earlier are untouched.
void wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace account

namespace pass {

// White space at the ends is trimmed before the length is checked, so a trailing line break
// doesn't make the count odd. "0aFF" gives the bytes 10 and 255; empty text, an odd count or any
// other character gives none, never a partial result.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    text = account::trimmed(text);
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Both digits are known to be 0 to 15 here, so the sum is at most 15 * 16 + 15 = 255 and
        // fits the byte.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace pass

}  // namespace korvale
