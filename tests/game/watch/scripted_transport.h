#pragma once
// A client link whose deliveries the test scripts and whose sends it reads back.

#include "udp/transport.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvale::watch_test {

struct Script {
    std::vector<Bytes> to_deliver;
    std::vector<std::pair<std::uint8_t, Bytes>> sent;  // channel, payload
    bool open = true;
    std::chrono::nanoseconds silence{0};
};

class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::vector<Bytes> receive() override { return std::exchange(script_->to_deliver, {}); }
    void send(std::uint8_t channel, Bytes bytes) override { script_->sent.emplace_back(channel, std::move(bytes)); }
    bool is_open() const override { return script_->open; }
    void update() override {}
    std::chrono::nanoseconds silence() const override { return script_->silence; }
    std::string failure_text() const override { return "The connection to the server was lost."; }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace korvale::watch_test
