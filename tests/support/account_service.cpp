#include "tests/support/account_service.h"

#define ASIO_STANDALONE
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace korvale::test_account {

namespace {

// Copies the text out by its length, since the memory belongs to the BIO and goes with it; call
// this before BIO_free.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate stands as both issuer and subject in the context, as it signs itself.
// X509_add_ext adds a copy, so the extension made here is freed here.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reason(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Whatever";
    }
}

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

}  // namespace

Certificate make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Valid from an hour ago to a day ahead, so a slightly different clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    // "hash" is computed from the subject's public key, so the key must be set before this.
    add_extension(cert, NID_subject_key_identifier, "hash");
    // base() names the host by address, and a client that verifies the host matches an address
    // against the IP entry, not the DNS one.
    add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The signature covers all the fields above, so a change made after it would invalidate the
    // certificate.
    X509_sign(cert, key, EVP_sha256());

    BIO* cert_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cert_bio, cert);
    BIO* key_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    Certificate made{.cert_pem = bio_text(cert_bio), .key_pem = bio_text(key_bio)};
    BIO_free(cert_bio);
    BIO_free(key_bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

// The first header of that name wins; nullopt means it was absent, as opposed to present but
// empty.
std::optional<std::string> Recorded::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) return v;
    }
    return std::nullopt;
}

// The mutex guards everything declared below it. The io_context is never run, as all socket calls
// block, but it must be declared before the acceptor built on it.
struct AccountService::State {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<Scripted>> scripts;
    std::vector<Recorded> recorded;
    std::vector<std::thread> connections;
    bool released = false;
    bool stopping = false;
};

AccountService::AccountService(Certificate certificate)
    : certificate_(std::move(certificate)), state_(std::make_shared<State>()) {
    State& s = *state_;
    asio::error_code ec;
    s.tls.use_certificate_chain(asio::buffer(certificate_.cert_pem), ec);
    s.tls.use_private_key(asio::buffer(certificate_.key_pem), asio::ssl::context::pem, ec);
    // Port 0 lets the system pick a free port, which is read back once bound.
    const asio::ip::tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    s.acceptor.open(local.protocol(), ec);
    s.acceptor.bind(local, ec);
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    port_ = s.acceptor.local_endpoint(ec).port();
    // Started last: the thread uses the acceptor and the TLS context, which must be ready by then.
    acceptor_ = std::thread([this] { serve(); });
}

AccountService::~AccountService() {
    {
        // Set before the wake-up connection below, so that the accept loop sees it when it
        // returns.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // A connection of our own wakes the blocking accept.
    asio::io_context io;
    asio::ip::tcp::socket wake(io);
    asio::error_code ec;
    wake.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_), ec);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        // Taken out under the lock but joined outside it, since those threads need the mutex to
        // finish. With the acceptor thread already joined, no more can be added.
        std::lock_guard lock(state_->mutex);
        connections.swap(state_->connections);
    }
    for (std::thread& t : connections) t.join();
}

std::string AccountService::base() const {
    return fmt::format("https://127.0.0.1:{}", port_);
}

// Replies queue per path and each serves one request, in order. A path under /v1/ is keyed by what
// follows that prefix: "login" answers /v1/login.
void AccountService::script(std::string path, Scripted reply) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[std::move(path)].push_back(std::move(reply));
}

// Lasting, not one-shot: replies marked held that come up later go out without waiting.
void AccountService::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

std::vector<Recorded> AccountService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

// Counts all requests since the start, not since the last call; false if there are still too few
// after 20 seconds.
bool AccountService::wait_for_requests(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return state_->recorded.size() >= count; });
}

void AccountService::serve() {
    State& s = *state_;
    for (;;) {
        auto socket = std::make_shared<asio::ip::tcp::socket>(s.io);
        asio::error_code ec;
        s.acceptor.accept(*socket, ec);
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        if (ec) continue;
        s.connections.emplace_back([this, socket] { answer(socket); });
    }
}

// The pointer must hold the very socket type that serve() made, as the cast back is unchecked.
void AccountService::answer(std::shared_ptr<void> raw) {
    State& s = *state_;
    auto socket = std::static_pointer_cast<asio::ip::tcp::socket>(raw);
    TlsStream stream(std::move(*socket), s.tls);
    asio::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;

    asio::streambuf buffer(64 * 1024);
    // May read beyond the blank line, so the buffer can already hold part of the body. A head that
    // outgrows the 64 KiB buffer ends the connection unanswered.
    const std::size_t head_size = asio::read_until(stream, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::string all(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    const std::string head = all.substr(0, head_size);
    Recorded request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "POST /v1/login HTTP/1.1" the spaces are at 4 and 14, so the path is 14 - 4 - 1 = 9
    // characters long.
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    std::size_t content_length = 0;
    for (std::size_t at = line_end + 2; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
        if (same_name(line.substr(0, colon), "Content-Length"))
            content_length = std::strtoul(value.c_str(), nullptr, 10);
    }
    request.body = all.substr(head_size);
    if (request.body.size() < content_length) {
        // Only the missing part is read: with a Content-Length of 100 and 30 bytes already here,
        // 70 more.
        std::string rest(content_length - request.body.size(), '\0');
        asio::read(stream, asio::buffer(rest), ec);
        if (ec) return;
        request.body += rest;
    }

    Scripted reply{.status = 500};
    {
        std::unique_lock lock(s.mutex);
        // Worked out before the request is moved into the record on the next line.
        const std::string key = request.path.starts_with("/v1/") ? request.path.substr(4) : request.path;
        s.recorded.push_back(std::move(request));
        if (auto found = s.scripts.find(key); found != s.scripts.end() && !found->second.empty()) {
            reply = std::move(found->second.front());
            found->second.pop_front();
        }
        // Announced before any waiting, so a test can see that a request has arrived while its
        // reply is still held back.
        s.changed.notify_all();
        if (reply.when == Scripted::When::held)
            s.changed.wait(lock, [&] { return s.released || s.stopping; });
        if (reply.when == Scripted::When::never) s.changed.wait(lock, [&] { return s.stopping; });
        // On shutdown the client gets no reply, just a closed connection; this is also how a reply
        // marked never ends.
        if (s.stopping) return;
    }
    const std::string text = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        reply.status, reason(reply.status), reply.body.size(), reply.body);
    asio::write(stream, asio::buffer(text), ec);
    stream.shutdown(ec);
}

}  // namespace korvale::test_account
