#pragma once
// A small account service for tests: HTTPS on 127.0.0.1 (Asio over OpenSSL) with a self-signed
// certificate made at run time. It never runs in the game.
//
// Each test scripts the replies per path (after "/v1/"), first in, first out: a status and a body,
// sent at once, held until the test calls `release`, or never sent (the connection stays open until
// the service ends; use that only in a child process, whose worker lives to its end). A request with
// nothing scripted gets 500 with an empty body. Every request is recorded (method, path, headers,
// body) before its reply is chosen, so a test can wait for it with `wait_for_requests`, a bounded
// wait that says whether the count was reached.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/assets/temp_dir.h"

namespace korvale::test_account {

// A PEM certificate and its PEM private key.
struct Certificate {
    std::string cert_pem;
    std::string key_pem;
};

// Self-signed for "localhost" and 127.0.0.1, valid from an hour ago for a day.
Certificate make_certificate();

struct Recorded {
    std::string method;
    std::string path;                                          // as requested, "/v1/login"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The value of the first header of that name (any case), none when absent.
    std::optional<std::string> header(std::string_view name) const;
};

struct Scripted {
    enum class When : std::uint8_t { now, held, never };
    long status = 200;
    std::string body = {};
    When when = When::now;
};

using korvale::testing::TempDir;

class AccountService {
public:
    explicit AccountService(Certificate certificate = make_certificate());
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    const Certificate& certificate() const { return certificate_; }
    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:{port}".
    std::string base() const;

    void script(std::string path, Scripted reply);
    // Lets every held reply go, those already waiting and those to come.
    void release();

    std::vector<Recorded> requests() const;
    // Waits (bounded, 20 s) until at least `count` requests came; false when they did not.
    bool wait_for_requests(std::size_t count) const;

private:
    struct State;
    void serve();
    void answer(std::shared_ptr<void> socket);

    Certificate certificate_;
    std::uint16_t port_ = 0;
    std::shared_ptr<State> state_;
    std::thread acceptor_;
};

}  // namespace korvale::test_account
