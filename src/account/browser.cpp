/*
 * Logs a player in through the system browser, start to finish on the calling thread. A loopback
 * listener is opened first, then the service is asked for a login start, and the opener is handed
 * a page address built from that start, the listener's port and a fresh random state. A polling
 * loop then holds one visitor at a time: its bytes gather over several passes, its request line is
 * judged, and it gets a page in answer. The first acceptable code ends the loop with the claim
 * call; the stop flag and the time limit are the other ways out.
 */
#include "account/browser.h"

#include "base/utf8.h"
#include "platform/net/tcp.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace korvale::account {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Slept only after a pass that took no connection, read no byte and answered no request, so a
// visitor who is still sending is read again at once.
constexpr auto pass_pause = 50ms;
// Used twice: as the time a visitor has to send its request, and as the time the answer may take
// to be written.
constexpr auto request_time = 2s;
constexpr auto login_time = 600s;
constexpr std::size_t max_code_bytes = 128;

// This is a format string whose one {} takes the sentence. A literal brace added here, as in a
// style rule, must be doubled or formatting throws.
const char* const page_template =
    "<!DOCTYPE html><meta charset=utf-8><title>Korvale</title><body "
    "style=\"margin:0;height:100vh;display:flex;"
    "align-items:center;justify-content:center;background:#1a120c;color:#e8d8b8;font:16px "
    "monospace\">{}</body>";

// The cause goes to standard error alone, while the player gets one fixed sentence. The length is
// passed to the print because a string_view need not end in a zero byte.
AccountError browser_failure(std::string_view cause) {
    std::fprintf(stderr, "logging in by browser: %.*s\n", static_cast<int>(cause.size()), cause.data());
    return AccountError{.text = "Your browser can't be opened. Log in here instead."};
}

std::string localhost_form(std::string text) {
    constexpr std::string_view from = "//127.0.0.1";
    constexpr std::string_view to = "//localhost";
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Judges the finished address, so a bad character in the service's ask is caught as well as one in
// the base. The range from tab to carriage return also covers line feed, vertical tab and form
// feed.
bool is_page_to_open(std::string_view page) {
    return page.starts_with("https://") && std::none_of(page.begin(), page.end(), [](char c) {
               return c == '"' || c == ' ' || (c >= '\t' && c <= '\r');
           });
}

// Needs sodium_init to have succeeded. The 32 bytes become 64 hex digits plus the closing zero
// that lets the array be returned as a string, hence 65 characters.
std::string random_state() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return hex;
}

// sodium_memcmp reads the same number of bytes from both sides, so unequal lengths must be turned
// away first.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The ranges are spelled out so that the locale has no say and bytes outside ASCII fail.
bool is_code(std::string_view code) {
    return !code.empty() && code.size() <= max_code_bytes &&
           std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// One accepted connection being read without blocking.
struct Visitor {
    net::TcpConnection connection;
    TimePoint since;
    // Kept between passes, since a request may arrive in pieces; it never grows beyond
    // browser_request_bytes.
    std::string got = {};
    bool ended = false;  // the peer closed, or reading failed
};

// With more the visitor is kept for the next pass, with nothing it is dropped unanswered, and with
// request the line has been filled in and an answer is due.
enum class Heard : std::uint8_t { more, nothing, request };

// Takes what waits; says whether the request (its line and the end of its headers, or as much as came
// before the end, the limit or the time) is in, or the connection is to be closed without an answer.
Heard hear(Visitor& v, TimePoint now, std::string& line) {
    while (v.got.size() < browser_request_bytes && !v.ended) {
        std::uint8_t buffer[1024];
        // Caps the last read so the limit is met exactly: with 4000 bytes held, only 96 more are
        // asked for.
        const std::size_t want = std::min(sizeof buffer, browser_request_bytes - v.got.size());
        const Result<net::TcpRead> read = v.connection.read(std::span(buffer, want));
        if (!read.ok()) {
            // A failed read counts as the end of the connection, but what came before it is still
            // judged below.
            v.ended = true;
            break;
        }
        v.got.append(reinterpret_cast<const char*>(buffer), read->size);
        v.ended = read->ended;
        // An empty read means nothing is waiting now, so the loop gives way to the next pass.
        if (read->size == 0) break;
    }
    const bool full = v.got.size() >= browser_request_bytes;
    const bool late = now - v.since >= request_time;
    const std::size_t newline = v.got.find('\n');
    // Without a line break there is normally no line to judge. A full buffer is the exception: all
    // 4096 bytes then pass as the line, because substr with npos takes everything.
    if (newline == std::string::npos && !full) return v.ended || late ? Heard::nothing : Heard::more;

    line = v.got.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::is_valid(line)) return Heard::nothing;
    // The headers' content is not used, only their end is waited for, and that wait is given up
    // once the buffer is full, the time is over or the peer has finished.
    bool headers_done = full || late || v.ended;
    for (std::size_t at = newline + 1; !headers_done && newline != std::string::npos;) {
        const std::size_t end = v.got.find('\n', at);
        if (end == std::string::npos) break;
        // The count includes the line feed: a bare "\r\n" gives 2 and a bare "\n" gives 1, while
        // "Host: a\r\n" gives 9 and the search moves on.
        headers_done = end - at + 1 <= 2;  // the empty line, with its line break
        at = end + 1;
    }
    return headers_done ? Heard::request : Heard::more;
}

// The login passes the real clock here, even when BrowserWays brings its own, so the write limit
// always runs in real time.
void answer(net::TcpConnection& connection, bool accepted, TimePoint (*now)()) {
    const std::string page =
        fmt::format(fmt::runtime(page_template),
                    accepted ? "You are logged in. Go back to the game: you can close this page."
                             : "There is nothing here.");
    const std::string text = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
        "no-store\r\n"
        "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
        accepted ? "200 OK" : "404 Not Found", page.size(), page);
    // A small answer to a fresh connection normally leaves at once; a peer that reads nothing is given up
    // on after the request time.
    std::span<const std::uint8_t> left(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const TimePoint until = now() + request_time;
    while (!left.empty() && now() < until) {
        const Result<std::size_t> wrote = connection.write(left);
        // A browser that went away only loses its page; the caller carries on with the code it
        // already has.
        if (!wrote.ok()) return;
        left = left.subspan(wrote.value());
        if (wrote.value() == 0) std::this_thread::sleep_for(1ms);
    }
}

TimePoint steady_now() {
    return std::chrono::steady_clock::now();
}

}  // namespace

// For "GET /?code=a1&for=x HTTP/1.1" and the key "for", the query is cut at the space, "code=a1"
// is passed over and "x" is returned. Values come back as sent, without percent-decoding.
std::optional<std::string> callback_value(std::string_view request_line, std::string_view key) {
    if (!request_line.starts_with("GET /?")) return std::nullopt;
    std::string_view query = request_line.substr(6);
    query = query.substr(0, query.find(' '));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // The "=" must follow the key directly, so "format=1" doesn't answer to "for". A bare
        // "for=" gives an empty string rather than none, and of repeated keys the first wins.
        if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=')
            return std::string(piece.substr(key.size() + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string> accepted_code(std::string_view request_line, std::string_view ask,
                                         std::string_view state) {
    std::optional<std::string> code = callback_value(request_line, "code");
    const std::optional<std::string> asked = callback_value(request_line, "for");
    const std::optional<std::string> echoed = callback_value(request_line, "state");
    // An absent `for` compares unequal to the ask and is refused by that alone; the code and the
    // state are dereferenced, so their presence is tested first.
    if (!code || !is_code(*code) || asked != ask || !echoed || !same_secret(*echoed, state))
        return std::nullopt;
    return code;
}

std::optional<Answer<Reply>> browser_login(const Link& link, const BrowserWays& ways) {
    const Clock clock = ways.clock ? ways.clock : Clock(steady_now);
    // Opened before the service is called, so a machine that can't listen fails without starting a
    // login there.
    Result<net::TcpListener> listener = net::TcpListener::open_loopback();
    if (!listener.ok()) return Answer<Reply>(browser_failure(listener.error()));

    Answer<Reply> started = call(link, "POST", "browser", "", std::nullopt);
    if (std::holds_alternative<AccountError>(started)) return started;
    const Reply& start = std::get<Reply>(started);

    const Result<std::uint16_t> port = listener->port();
    if (!port.ok()) return Answer<Reply>(browser_failure(port.error()));
    // Must come before random_state; a repeated call is harmless, as libsodium then returns 1 and
    // only a negative result is a failure.
    if (sodium_init() < 0) return Answer<Reply>(browser_failure("no secure random numbers"));
    const std::string state = random_state();
    const std::string page = fmt::format("{}/login?for={}&port={}&state={}", localhost_form(link.base),
                                         start.ask, port.value(), state);
    if (!is_page_to_open(page))
        return Answer<Reply>(browser_failure(fmt::format("'{}' isn't a page to open", page)));
    // Calling an empty std::function would throw, so a missing opener is turned into a failed
    // status that takes the same path as an opener that failed.
    const Status opened = ways.opener.open ? ways.opener.open(page) : Status(Error{"there is none"});
    if (opened.failed())
        return Answer<Reply>(browser_failure(fmt::format("{}: {}", ways.opener.name, opened->text)));

    const TimePoint began = clock();
    std::optional<Visitor> visitor;
    for (;;) {
        // A link without a stop flag can't be stopped and ends by a code or the time limit.
        if (link.stop && link.stop->load()) return std::nullopt;
        const TimePoint now = clock();
        if (now - began >= login_time)
            return Answer<Reply>(AccountError{.text = "That took too long. Try again."});

        bool busy = false;
        if (!visitor) {
            // Asked only while no visitor is held. A failed accept is treated like an empty one
            // and tried again on the next pass.
            Result<std::optional<net::TcpConnection>> accepted = listener->accept();
            if (accepted.ok() && accepted.value()) {
                visitor.emplace(Visitor{.connection = std::move(*accepted.value()), .since = now});
                busy = true;
            }
        }
        if (visitor) {
            std::string line;
            const std::size_t had = visitor->got.size();
            const Heard heard = hear(*visitor, now, line);
            busy = busy || visitor->got.size() != had;
            if (heard == Heard::nothing) visitor.reset();
            if (heard == Heard::request) {
                const std::optional<std::string> code = accepted_code(line, start.ask, state);
                // The page is sent and the connection dropped before the claim goes out, so the
                // browser doesn't wait on the service.
                answer(visitor->connection, code.has_value(), steady_now);
                visitor.reset();
                // A request without an acceptable code falls through, and the loop goes on to the
                // next visitor.
                if (code)
                    return call(link, "POST", "browser/claim", "",
                                claim_body(start.ask, start.secret, *code));
                busy = true;
            }
        }
        if (!busy) std::this_thread::sleep_for(pass_pause);
    }
}

}  // namespace korvale::account
