// The UDP transport and the test server's host link through the lossy UDP relay: 20 % of datagrams
// lost, 10 % repeated, each copy delayed on its own between 5 and 60 ms so that they overtake one
// another. Reliable messages still arrive once, whole and in order; unreliable ones never twice.

#include "tests/platform/netcode/channel_relay.h"
#include "tests/udp/udp_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvale {
namespace {

using test::index_of;
using test::tagged;

const test::RelayConditions poor_line{.loss = 0.2, .repeat = 0.1, .min_delay = 0.005, .max_delay = 0.06};

// The bytes a side may have handed to the link and not seen arrive: well within the channel's limit.
constexpr std::size_t in_flight_bytes = 300 * 1024;
// No reliable message of the test has this size.
constexpr std::size_t unreliable_size = 300;

TEST(UdpOverALossyLine, ReliableArriveOnceInOrderAndUnreliableNeverTwice) {
    test::UdpLine line(net::Family::ipv4, poor_line);
    ASSERT_FALSE(line.failed) << *line.failed;
    line.start_client();
    ASSERT_TRUE(line.client) << *line.failed;
    ASSERT_TRUE(line.run_until([&] { return line.connected(); }, 2'000))
        << "waited 2000 frames for the connection";

    // Up: 70,000 messages take the u16 message ids round once, with long ones before and after the
    // wrap; every seventh goes on channel 7, which counts as the reliable channel.
    constexpr std::uint32_t up_count = 70'000;
    auto up_size = [](std::uint32_t i) -> std::size_t {
        switch (i) {
            case 100:
            case 65'530:
                return 5'000;
            case 30'000:
            case 65'540:
                return 200 * 1024;
            default:
                return 4 + i % 60;
        }
    };
    constexpr std::uint32_t down_count = 3'000;
    auto down_size = [](std::uint32_t i) -> std::size_t {
        switch (i % 1000) {
            case 7:
                return 5'000;
            case 500:
                return 200 * 1024;
            default:
                return 4 + i % 200;
        }
    };

    std::uint32_t up_sent = 0, down_sent = 0, up_arrived = 0, down_arrived = 0;
    std::size_t up_bytes = 0, down_bytes = 0;  // sent and not arrived
    std::vector<int> up_unreliable_seen, down_unreliable_seen;
    std::uint32_t unreliable_sent = 0;
    const std::uint64_t connection = line.connection();
    int frames = 0;
    // Each message is taken as it arrives; an unreliable one is told from a reliable one by its size.
    const auto take = [&](std::vector<Bytes>& got, std::uint32_t& arrived, std::size_t& bytes, auto size_of,
                          std::vector<int>& unreliable_seen) {
        for (const Bytes& m : std::exchange(got, {})) {
            const std::optional<std::uint32_t> index = index_of(m);
            ASSERT_TRUE(index.has_value()) << "frame " << frames << ": a message that is not whole";
            if (m.size() == unreliable_size) {
                ASSERT_LT(*index, unreliable_seen.size());
                ASSERT_EQ(++unreliable_seen[*index], 1) << "unreliable message " << *index << " twice";
                continue;
            }
            ASSERT_EQ(*index, arrived) << "frame " << frames;
            ASSERT_EQ(m.size(), size_of(arrived));
            bytes -= m.size();
            ++arrived;
        }
    };
    // With 20 % loss the ids wrap within about a minute of the line's time.
    while ((up_arrived < up_count || down_arrived < down_count) && frames < 30'000) {
        ++frames;
        while (up_sent < up_count && up_bytes < in_flight_bytes) {
            line.client->send(up_sent % 7 == 0 ? 7 : channel::reliable, tagged(up_sent, up_size(up_sent)));
            up_bytes += up_size(up_sent++);
        }
        if (down_sent < down_count && down_bytes < in_flight_bytes && frames % 2 == 0) {
            line.host->send(connection, channel::reliable, tagged(down_sent, down_size(down_sent)));
            down_bytes += down_size(down_sent++);
        }
        line.client->send(channel::unreliable, tagged(unreliable_sent, unreliable_size));
        line.host->send(connection, channel::unreliable, tagged(unreliable_sent, unreliable_size));
        ++unreliable_sent;
        up_unreliable_seen.resize(unreliable_sent);
        down_unreliable_seen.resize(unreliable_sent);
        line.frame();
        take(line.host_got, up_arrived, up_bytes, up_size, up_unreliable_seen);
        take(line.client_got, down_arrived, down_bytes, down_size, down_unreliable_seen);
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(up_arrived, up_count) << "waited " << frames << " frames for the client's reliable messages";
    ASSERT_EQ(down_arrived, down_count) << "waited " << frames << " frames for the host's reliable messages";
    EXPECT_TRUE(line.client->is_open());
    EXPECT_TRUE(line.disconnections.empty());

    // The line was as poor as meant.
    EXPECT_GT(line.relay->up().dropped(), line.relay->up().pushed() / 6);
    EXPECT_GT(line.relay->down().repeated(), 0u);
    EXPECT_GT(line.relay->down().reordered(), 0u);
    // Most unreliable messages get through, about 80 %.
    const auto arrived = [](const std::vector<int>& seen) { return std::count(seen.begin(), seen.end(), 1); };
    EXPECT_GT(arrived(up_unreliable_seen), long(unreliable_sent) / 2);
    EXPECT_GT(arrived(down_unreliable_seen), long(unreliable_sent) / 2);
}

}  // namespace
}  // namespace korvale
