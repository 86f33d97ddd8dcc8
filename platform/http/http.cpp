#include "platform/http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

namespace korvale::http {

namespace {

// Owns one easy handle and the header list it sends.
struct Call {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Call() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

struct Progress {
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
};

struct Sink {
    std::string body;
    bool too_long = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink.body.size() + bytes > max_reply_bytes) {
        sink.too_long = true;
        return 0;  // libcurl ends the call with a write error
    }
    sink.body.append(data, bytes);
    return bytes;
}

// Called by libcurl at least once a second, also while it waits for the connection or the reply.
int watch_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Progress& progress = *static_cast<Progress*>(user);
    if (progress.stop && progress.stop->load()) {
        progress.stopped = true;
        return 1;
    }
    return 0;
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

ProxyChoice proxy_from_environment(const Environment& lookup) {
    ProxyChoice choice;
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (std::optional<std::string> value = lookup(name); value && !value->empty()) {
            choice.proxy = std::move(*value);
            break;
        }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (std::optional<std::string> value = lookup(name)) {
            choice.no_proxy = std::move(*value);
            break;
        }
    }
    return choice;
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<std::string> first_certificate(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::size_t from = pem.find(begin);
    if (from == std::string_view::npos) return Error{"No pem encoded cert found"};
    const std::size_t to = pem.find(end, from + begin.size());
    if (to == std::string_view::npos) return Error{"No pem encoded cert found"};
    std::string section(pem.substr(from, to + end.size() - from));
    section += '\n';
    return section;
}

Status global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return Error{curl_easy_strerror(code)};
    return {};
}

Result<Response> send(const ClientSettings& settings, const Request& request) {
    for (const Header& header : request.headers) {
        if (has_line_break(header.name) || has_line_break(header.value))
            return Error{"a header holds a line break"};
    }
    Call call;
    if (call.handle == nullptr) return Error{"no HTTP client could be made"};
    CURL* h = call.handle;
    char error_text[CURL_ERROR_SIZE] = {};
    Sink sink;
    Progress progress{.stop = settings.stop.get()};

    curl_easy_setopt(h, CURLOPT_URL, request.address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob root{};
    if (settings.root_pem) {
        root = curl_blob{.data = const_cast<char*>(settings.root_pem->data()),
                         .len = settings.root_pem->size(),
                         .flags = CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &root);
    }
    curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_limit.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_stop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // libcurl would add a form content type to a bodiless POST, and a 100-continue wait to long ones.
    bool typed = false;
    for (const Header& header : request.headers) {
        typed = typed || curl_strequal(header.name.c_str(), "Content-Type");
        call.headers =
            curl_slist_append(call.headers, fmt::format("{}: {}", header.name, header.value).c_str());
    }
    if (!typed) call.headers = curl_slist_append(call.headers, "Content-Type:");
    call.headers = curl_slist_append(call.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, call.headers);

    const CURLcode code = curl_easy_perform(h);
    if (progress.stopped) return Error{"the call was stopped"};
    if (sink.too_long) return Error{fmt::format("the reply is longer than {} bytes", max_reply_bytes)};
    if (code != CURLE_OK)
        return Error{error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code)};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Response{.status = status, .body = std::move(sink.body)};
}

}  // namespace korvale::http
