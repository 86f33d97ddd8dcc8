#include "app/local_link.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using host_event::Connected;
using host_event::Disconnected;
using host_event::Message;

TEST(LocalLink, CarriesMessagesBothWaysInOrder) {
    LocalLink link;
    auto host = link.host();
    auto client = link.connect();
    auto second = link.connect();
    EXPECT_TRUE(client->is_open());
    EXPECT_EQ(client->silence().count(), 0);
    EXPECT_EQ(client->failure_text(), "The connection to the server was lost.");

    client->send(channel::reliable, {1});
    second->send(channel::unreliable, {2});
    client->send(channel::unreliable, {3});
    EXPECT_EQ(host->events(), (std::vector<HostEvent>{Connected{0}, Connected{1}, Message{{1}, 0}, Message{{2}, 1},
                                                      Message{{3}, 0}}));
    EXPECT_TRUE(host->events().empty()) << "events drain the queue";

    host->send(0, channel::reliable, {7});
    host->send(0, channel::unreliable, {8});
    host->send(5, channel::reliable, {9});  // no such connection: dropped
    EXPECT_EQ(client->receive(), (std::vector<Bytes>{{7}, {8}}));
    EXPECT_TRUE(client->receive().empty());
    EXPECT_TRUE(second->receive().empty());
    EXPECT_FALSE(host->identity(0).has_value());
}

TEST(LocalLink, DisconnectEndsAConnectionOnce) {
    LocalLink link;
    auto host = link.host();
    auto client = link.connect();
    host->send(0, channel::reliable, {1});
    host->disconnect(0);
    host->disconnect(0);
    host->send(0, channel::reliable, {2});
    client->send(channel::reliable, {3});
    EXPECT_FALSE(client->is_open());
    EXPECT_EQ(client->receive(), (std::vector<Bytes>{{1}})) << "what was queued before stays readable";
    EXPECT_EQ(host->events(), (std::vector<HostEvent>{Connected{0}, Disconnected{0}}));

    // Ids are never reused; dropping a client end disconnects it (once).
    auto next = link.connect();
    next.reset();
    client.reset();
    EXPECT_EQ(host->events(), (std::vector<HostEvent>{Connected{1}, Disconnected{1}}));
}

TEST(LocalLink, OutlivesEitherEnd) {
    std::unique_ptr<Transport> client;
    std::unique_ptr<HostTransport> host;
    {
        LocalLink link;
        host = link.host();
        client = link.connect();
    }
    host->send(0, channel::reliable, {4});
    EXPECT_EQ(client->receive(), (std::vector<Bytes>{{4}}));
    host.reset();
    client->send(channel::reliable, {5});
    EXPECT_TRUE(client->is_open());
}

}  // namespace
}  // namespace korvale
