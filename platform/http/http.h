#pragma once
// One HTTPS request at a time, over libcurl with OpenSSL.
//
// A request (method, address, headers, body) gives the reply's status and body, or the client's own
// error text when no status arrived (no answer, refused TLS, a proxy failure, a scheme other than
// https, a limit passed, a stop). The client never judges a status: every reply is handed back.
//
// Rules that hold for every request, with no switch to lift them:
//   - https only, and redirects are never followed;
//   - the server's certificate and host name are always verified: against exactly the one root
//     certificate the settings give (a PEM text; the system's certificate file and directory are not
//     consulted then), or else against the system store;
//   - the proxy is always set explicitly from `ClientSettings::proxy` (empty: none) with its no-proxy
//     list, so libcurl's own reading of the environment never applies; `proxy_from_environment` picks
//     them as the account client wants;
//   - no signals (the calls run on worker threads); a connect limit and a total limit (seconds);
//   - a set stop flag ends the call within about a second ("the call was stopped");
//   - a reply body longer than `max_reply_bytes` ends the call.
// `global_init` must have run once, on the main thread, before the first request from any thread.
// Header values and bodies are never part of an error text.

#include "base/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::http {

inline constexpr std::size_t max_reply_bytes = 1024 * 1024;

struct Header {
    std::string name = {};
    std::string value = {};
};

struct Request {
    std::string method = "GET";
    std::string address = {};
    std::vector<Header> headers = {};
    std::string body = {};  // sent as is; a POST without one sends no Content-Type
};

struct Response {
    long status = 0;
    std::string body = {};
};

struct ClientSettings {
    std::optional<std::string> root_pem = {};  // the only trusted root; none: the system store
    std::string proxy = {};                    // empty: reached directly
    std::string no_proxy = {};                 // comma-separated hosts reached directly
    std::chrono::milliseconds connect_limit = std::chrono::seconds(10);
    std::chrono::milliseconds total_limit = std::chrono::seconds(60);
    std::shared_ptr<const std::atomic<bool>> stop = {};  // none: never stopped
};

// The proxy and no-proxy list of an environment: the first of ALL_PROXY, all_proxy, HTTPS_PROXY,
// https_proxy, HTTP_PROXY, http_proxy that is set and not empty, and the first of NO_PROXY, no_proxy.
// `lookup` answers a variable's value, or none when unset.
struct ProxyChoice {
    std::string proxy = {};
    std::string no_proxy = {};
    bool operator==(const ProxyChoice&) const = default;
};
using Environment = std::function<std::optional<std::string>(const char* name)>;
ProxyChoice proxy_from_environment(const Environment& lookup);
// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// The first certificate section of a PEM text ("-----BEGIN CERTIFICATE-----" to its end line, both
// included); sections of other kinds are passed over. Error: "No pem encoded cert found".
Result<std::string> first_certificate(std::string_view pem);

// libcurl's process-wide start; later calls do nothing. Error: libcurl's text.
Status global_init();

// Sends one request and waits for its whole reply (or its failure).
Result<Response> send(const ClientSettings& settings, const Request& request);

}  // namespace korvale::http
