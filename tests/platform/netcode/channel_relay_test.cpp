// The channel layer between two ends joined by lossy relays: 20 % of packets lost, 10 % repeated, each
// copy delayed on its own so that packets overtake one another.

#include "platform/netcode/channel.h"
#include "tests/platform/netcode/channel_relay.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvale::netcode {
namespace {

using test::index_of;
using test::tagged;

constexpr std::uint8_t unreliable = 0;
constexpr std::uint8_t reliable = 1;

const test::RelayConditions poor_line{.loss = 0.2, .repeat = 0.1, .min_delay = 0.005, .max_delay = 0.06};

// Two connected ends and a relay each way; `step` runs one 10 ms frame on both.
struct Line {
    ChannelLayer a{ChannelSettings{}};
    ChannelLayer b{ChannelSettings{}};
    test::LossyRelay a_to_b{poor_line, 0x1234'5678};
    test::LossyRelay b_to_a{poor_line, 0x8765'4321};
    double now = 0.0;

    Line() {
        a.connect();
        b.connect();
    }

    void step() {
        now += 0.01;
        a.advance(0.01);
        b.advance(0.01);
        for (const Bytes& p : a_to_b.take(now)) ASSERT_TRUE(b.read_packet(p).ok());
        for (const Bytes& p : b_to_a.take(now)) ASSERT_TRUE(a.read_packet(p).ok());
    }
    void flush() {
        for (Bytes& p : a.write_packets()) a_to_b.push(std::move(p), now);
        for (Bytes& p : b.write_packets()) b_to_a.push(std::move(p), now);
    }
};

// Reliable messages of both directions: every one arrives once, whole and in order, among them long
// ones, while the message ids wrap; unreliable ones arrive at most once. Checked as they arrive.
TEST(ChannelOverALossyLine, ReliableArriveOnceInOrderAndUnreliableNeverTwice) {
    Line line;
    // a to b: 70,000 messages take the u16 ids round once, with long ones before and after the wrap.
    constexpr std::uint32_t a_count = 70'000;
    auto a_size = [](std::uint32_t i) -> std::size_t {
        switch (i) {
            case 100: case 65'530: return 5'000;
            case 30'000: case 65'540: return 200 * 1024;
            default: return 4 + i % 60;
        }
    };
    constexpr std::uint32_t b_count = 3'000;
    auto b_size = [](std::uint32_t i) -> std::size_t { return i % 500 == 7 ? 5'000 : 4 + i % 200; };

    std::uint32_t a_sent = 0, b_sent = 0, a_arrived = 0, b_arrived = 0;
    std::vector<int> a_unreliable_seen, b_unreliable_seen;
    std::uint32_t unreliable_sent = 0;
    int frames = 0;
    // With 20 % loss the ids wrap within about 30 s of the line's time.
    while ((b_arrived < a_count || a_arrived < b_count) && frames < 60'000) {
        ++frames;
        line.step();
        for (const Bytes& m : line.b.receive(reliable)) {
            ASSERT_EQ(index_of(m), b_arrived) << "frame " << frames;
            ASSERT_EQ(m.size(), a_size(b_arrived));
            ++b_arrived;
        }
        for (const Bytes& m : line.a.receive(reliable)) {
            ASSERT_EQ(index_of(m), a_arrived) << "frame " << frames;
            ASSERT_EQ(m.size(), b_size(a_arrived));
            ++a_arrived;
        }
        for (auto [layer, seen] : {std::pair{&line.b, &b_unreliable_seen}, std::pair{&line.a, &a_unreliable_seen}}) {
            for (const Bytes& m : layer->receive(unreliable)) {
                const std::optional<std::uint32_t> index = index_of(m);
                ASSERT_TRUE(index && *index < seen->size());
                ASSERT_EQ(++(*seen)[*index], 1) << "unreliable message " << *index << " twice";
            }
        }
        // The game's pace: what the limit allows, an unreliable message each way each frame, and a
        // sliced one every tenth frame.
        while (a_sent < a_count && line.a.load(reliable).sending < 300 * 1024) {
            line.a.send(reliable, tagged(a_sent, a_size(a_sent)));
            ++a_sent;
        }
        if (b_sent < b_count && frames % 3 == 0) {
            line.b.send(reliable, tagged(b_sent, b_size(b_sent)));
            ++b_sent;
        }
        const std::size_t unreliable_size = frames % 10 == 0 ? 3'000 : 20;
        line.a.send(unreliable, tagged(unreliable_sent, unreliable_size));
        line.b.send(unreliable, tagged(unreliable_sent, unreliable_size));
        ++unreliable_sent;
        a_unreliable_seen.resize(unreliable_sent);
        b_unreliable_seen.resize(unreliable_sent);
        line.flush();
    }
    ASSERT_EQ(b_arrived, a_count) << "waited " << frames << " frames for a's reliable messages";
    ASSERT_EQ(a_arrived, b_count) << "waited " << frames << " frames for b's reliable messages";
    EXPECT_EQ(line.a.state(), ChannelState::connected);
    EXPECT_EQ(line.b.state(), ChannelState::connected);

    // The line was as poor as meant, and the ends worked for it.
    EXPECT_GT(line.a_to_b.dropped(), line.a_to_b.pushed() / 6);
    EXPECT_GT(line.a_to_b.repeated(), 0u);
    EXPECT_GT(line.a_to_b.reordered(), 0u);
    EXPECT_GT(line.a.counters().slices_resent, 0u);
    EXPECT_GT(line.b.counters().packets_repeated, 0u);
    // Most unreliable messages get through: short ones about 80 %, three-slice ones about half.
    const auto arrived = [](const std::vector<int>& seen) { return std::count(seen.begin(), seen.end(), 1); };
    EXPECT_GT(arrived(b_unreliable_seen), long(unreliable_sent) / 2);
    EXPECT_GT(arrived(a_unreliable_seen), long(unreliable_sent) / 2);
}

// Acknowledgements lost or not, every reliable message leaves the sender's queue in the end, and an
// idle line goes quiet: nothing is sent again once everything is acknowledged.
TEST(ChannelOverALossyLine, SettlesWhenAllIsAcknowledged) {
    Line line;
    for (std::uint32_t i = 0; i < 200; ++i) line.a.send(reliable, tagged(i, i == 50 ? 5'000 : 30));
    std::uint32_t arrived = 0;
    int frames = 0;
    for (; frames < 2'000 && (line.a.load(reliable).sending > 0 || line.a_to_b.held() + line.b_to_a.held() > 0);
         ++frames) {
        line.step();
        for (const Bytes& m : line.b.receive(reliable)) ASSERT_EQ(index_of(m), arrived++);
        line.flush();
    }
    ASSERT_EQ(arrived, 200u) << "waited " << frames << " frames";
    ASSERT_EQ(line.a.load(reliable).sending, 0u) << "waited " << frames << " frames for the last acknowledgement";
    line.step();
    line.flush();
    EXPECT_EQ(line.a_to_b.held() + line.b_to_a.held(), 0u);
}

}  // namespace
}  // namespace korvale::netcode
