#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace korvale {
namespace {

// What the simulated link hands on and what it is fed, shared with the test.
struct Script {
    std::vector<std::pair<std::uint8_t, Bytes>> sent;
    std::vector<Bytes> to_deliver;
    int updates = 0;
    bool open = true;
};

class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::vector<Bytes> receive() override { return std::exchange(script_->to_deliver, {}); }
    void send(std::uint8_t channel, Bytes bytes) override { script_->sent.emplace_back(channel, std::move(bytes)); }
    bool is_open() const override { return script_->open; }
    void update() override { ++script_->updates; }
    std::chrono::nanoseconds silence() const override { return std::chrono::seconds(2); }
    std::string failure_text() const override { return "gone"; }

private:
    std::shared_ptr<Script> script_;
};

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<double> now = std::make_shared<double>(0.0);
    std::unique_ptr<SimLink> link;

    explicit Fixture(LineConditions conditions) {
        auto clock = [t = now] { return *t; };
        link = std::make_unique<SimLink>(std::make_unique<ScriptedTransport>(script), conditions, clock);
    }
    std::vector<Bytes> receive_at(double t) {
        *now = t;
        return link->receive();
    }
};

Bytes msg(std::uint8_t kind, std::uint8_t tag) { return Bytes{kind, tag}; }

TEST(SimLink, FixedDelayHoldsBothDirections) {
    Fixture f({100.0f, 0.0f, 0.0f});
    f.link->send(1, msg(9, 1));
    f.script->to_deliver = {msg(9, 2)};
    EXPECT_TRUE(f.receive_at(0.0).empty());
    EXPECT_TRUE(f.script->sent.empty());
    EXPECT_TRUE(f.receive_at(0.099).empty());
    EXPECT_TRUE(f.script->sent.empty());
    EXPECT_EQ(f.receive_at(0.1), std::vector<Bytes>{msg(9, 2)});
    ASSERT_EQ(f.script->sent.size(), 1u);
    EXPECT_EQ(f.script->sent[0].first, 1);
    EXPECT_EQ(f.script->sent[0].second, msg(9, 1));
    EXPECT_EQ(f.script->updates, 3);  // the inner update runs inside every receive
    f.link->update();
    EXPECT_EQ(f.script->updates, 3);
}

TEST(SimLink, JitterAboveDelaySendsSomeAtOnce) {
    Fixture f({10.0f, 100.0f, 0.0f});
    for (std::uint8_t i = 0; i < 50; ++i)
        f.link->send(0, msg(9, i));
    f.receive_at(0.0);
    EXPECT_GT(f.script->sent.size(), 0u);
    EXPECT_LT(f.script->sent.size(), 50u);
}

TEST(SimLink, FullLossDropsUnreliableAndDelaysReliableInOrder) {
    Fixture f({50.0f, 0.0f, 1.0f});
    for (std::uint8_t i = 0; i < 5; ++i) {
        f.link->send(0, msg(9, i));
        f.link->send(1, msg(9, i));
    }
    f.script->to_deliver = {msg(2, 0), msg(7, 0), msg(3, 1), msg(3, 2)};
    f.receive_at(0.0);
    EXPECT_TRUE(f.receive_at(0.179).empty());
    EXPECT_TRUE(f.script->sent.empty());
    const std::vector<Bytes> in = f.receive_at(0.181);  // 50 ms drawn, then 2 x 50 ms + 30 ms later
    EXPECT_EQ(in, (std::vector<Bytes>{msg(3, 1), msg(3, 2)}));
    ASSERT_EQ(f.script->sent.size(), 5u);
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.script->sent[i].first, 1);
        EXPECT_EQ(f.script->sent[i].second, msg(9, i));
    }
}

TEST(SimLink, JitterReordersUnreliableOnly) {
    Fixture f({50.0f, 40.0f, 0.0f});
    std::vector<Bytes> batch;
    for (std::uint8_t i = 0; i < 40; ++i)
        batch.push_back(msg(i % 2 ? 2 : 3, i));  // odd: snapshots, even: reliable
    f.script->to_deliver = batch;
    std::vector<Bytes> got;
    for (int step = 0; step <= 100; ++step)
        for (Bytes& b : f.receive_at(step * 0.002))
            got.push_back(std::move(b));
    ASSERT_EQ(got.size(), 40u);
    std::vector<std::uint8_t> reliable;
    std::vector<std::uint8_t> unreliable;
    for (const Bytes& b : got)
        (b[0] == 3 ? reliable : unreliable).push_back(b[1]);
    EXPECT_TRUE(std::is_sorted(reliable.begin(), reliable.end()));
    EXPECT_FALSE(std::is_sorted(unreliable.begin(), unreliable.end()));
}

TEST(SimLink, DueIncomingSortedByTimeOutgoingInSendOrder) {
    Fixture f({50.0f, 40.0f, 0.0f});
    for (std::uint8_t i = 0; i < 20; ++i)
        f.link->send(0, msg(9, i));
    std::vector<Bytes> batch;
    for (std::uint8_t i = 0; i < 20; ++i)
        batch.push_back(msg(2, i));
    f.script->to_deliver = batch;
    f.receive_at(0.0);
    const std::vector<Bytes> in = f.receive_at(1.0);
    EXPECT_EQ(in.size(), 20u);
    ASSERT_EQ(f.script->sent.size(), 20u);
    for (std::uint8_t i = 0; i < 20; ++i)
        EXPECT_EQ(f.script->sent[i].second, msg(9, i));  // sending order, not due order
    // Replaying the same draws tells each incoming message's due time.
    Fixture g({50.0f, 40.0f, 0.0f});
    for (int i = 0; i < 20; ++i)
        g.link->schedule(0.0, false, 0.0);
    std::vector<std::pair<double, std::uint8_t>> due;
    for (std::uint8_t i = 0; i < 20; ++i)
        due.emplace_back(*g.link->schedule(0.0, false, 0.0), i);
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(in[i][1], due[i].second);
}

TEST(SimLink, EmptyAndSnapshotKindsAsReliableOrNot) {
    Fixture f({10.0f, 0.0f, 1.0f});
    f.script->to_deliver = {Bytes{}, msg(2, 0), msg(7, 0), msg(1, 0), msg(8, 0)};
    f.receive_at(0.0);
    const std::vector<Bytes> in = f.receive_at(1.0);
    EXPECT_EQ(in, (std::vector<Bytes>{Bytes{}, msg(1, 0), msg(8, 0)}));
}

TEST(SimLink, SameSeedSameOutcome) {
    auto run = [] {
        Fixture f({30.0f, 25.0f, 0.3f});
        std::vector<Bytes> all;
        for (std::uint8_t i = 0; i < 60; ++i) {
            f.link->send(i % 3 == 0 ? 1 : 0, msg(9, i));
            f.script->to_deliver = {msg(i % 2 ? 7 : 5, i)};
            for (Bytes& b : f.receive_at(i * 0.01))
                all.push_back(std::move(b));
        }
        for (auto& [channel, bytes] : f.script->sent)
            all.push_back(bytes);
        return all;
    };
    EXPECT_EQ(run(), run());
}

TEST(SimLink, HeldMessagesLostOnDropAndInnerAnswersPassThrough) {
    Fixture f({100.0f, 0.0f, 0.0f});
    EXPECT_TRUE(f.link->is_open());
    EXPECT_EQ(f.link->silence(), std::chrono::seconds(2));
    EXPECT_EQ(f.link->failure_text(), "gone");
    f.script->open = false;
    EXPECT_FALSE(f.link->is_open());
    f.link->send(1, msg(4, 0));
    f.link.reset();
    EXPECT_TRUE(f.script->sent.empty());
}

TEST(SimLink, WantedOnlyWhenAConditionIsAboveZero) {
    EXPECT_FALSE(wants_sim_link({0.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(wants_sim_link({-5.0f, -1.0f, -0.5f}));
    EXPECT_TRUE(wants_sim_link({1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(wants_sim_link({0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(wants_sim_link({0.0f, 0.0f, 0.1f}));
}

}  // namespace
}  // namespace korvale
