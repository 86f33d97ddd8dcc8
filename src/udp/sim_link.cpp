#include "udp/sim_link.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace korvale {

namespace {

// Incoming snapshots, bit or byte form, travel on the host's unreliable channel.
bool incoming_reliable(const Bytes& bytes) {
    return bytes.empty() || (bytes[0] != 2 && bytes[0] != 7);
}

}  // namespace

SimLink::SimLink(std::unique_ptr<Transport> inner, LineConditions conditions, Clock clock)
    : inner_(std::move(inner)), clock_(std::move(clock)), conditions_(conditions) {
    if (!clock_) {
        const auto start = std::chrono::steady_clock::now();
        clock_ = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }
}

SimLink::~SimLink() {
    // The inner link goes first, so nothing still held reaches it.
    inner_.reset();
}

float SimLink::draw() {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return static_cast<float>(random_ >> 8) / 16777216.0f;
}

std::optional<double> SimLink::schedule(double now, bool reliable, double previous) {
    const float r1 = draw();
    const float spread = std::max((r1 + r1 - 1.0f) * conditions_.jitter_ms + conditions_.delay_ms, 0.0f);
    const double base = static_cast<double>(spread) / 1000.0;
    const float r2 = draw();
    if (reliable) {
        double due = now + base;
        if (r2 < conditions_.loss)
            due += static_cast<double>(conditions_.delay_ms) / 500.0 + 0.03;
        return std::max(due, previous);
    }
    if (r2 < conditions_.loss)
        return std::nullopt;
    return now + base;
}

void SimLink::send(std::uint8_t channel, Bytes bytes) {
    const double now = clock_();
    const bool reliable = channel != channel::unreliable;
    const auto due = schedule(now, reliable, last_reliable_out_);
    if (!due)
        return;
    if (reliable)
        last_reliable_out_ = *due;
    outgoing_.push_back(Outgoing{*due, channel, std::move(bytes)});
}

std::vector<Bytes> SimLink::receive() {
    const double now = clock_();
    for (Bytes& bytes : inner_->receive()) {
        const bool reliable = incoming_reliable(bytes);
        const auto due = schedule(now, reliable, last_reliable_in_);
        if (!due)
            continue;
        if (reliable)
            last_reliable_in_ = *due;
        incoming_.push_back(Incoming{std::move(bytes), *due});
    }

    std::vector<Outgoing> waiting_out;
    for (Outgoing& message : outgoing_) {
        if (now >= message.due)
            inner_->send(message.channel, std::move(message.bytes));
        else
            waiting_out.push_back(std::move(message));
    }
    outgoing_ = std::move(waiting_out);
    inner_->update();

    std::vector<Incoming> due_in;
    std::vector<Incoming> waiting_in;
    for (Incoming& message : incoming_)
        (now >= message.due ? due_in : waiting_in).push_back(std::move(message));
    incoming_ = std::move(waiting_in);
    std::stable_sort(due_in.begin(), due_in.end(),
                     [](const Incoming& a, const Incoming& b) { return a.due < b.due; });
    std::vector<Bytes> out;
    out.reserve(due_in.size());
    for (Incoming& message : due_in)
        out.push_back(std::move(message.bytes));
    return out;
}

bool SimLink::is_open() const { return inner_->is_open(); }

void SimLink::update() {}

std::chrono::nanoseconds SimLink::silence() const { return inner_->silence(); }

std::string SimLink::failure_text() const { return inner_->failure_text(); }

bool wants_sim_link(const LineConditions& conditions) {
    return conditions.delay_ms > 0.0f || conditions.jitter_ms > 0.0f || conditions.loss > 0.0f;
}

}  // namespace korvale
