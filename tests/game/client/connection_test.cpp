// Starting, ending and getting back into a connection, over the in-process link, a simulated link
// and a scripted link.

#include "app/local_link.h"
#include "assets/content_scan.h"
#include "game/client/game_state.h"
#include "mesh_asset/mesh_asset.h"
#include "protocol/client_message.h"
#include "udp/sim_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace korvale {
namespace {

const std::filesystem::path bundled_content =
    std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";

World dunes_world() {
    World world;
    ContentReaders readers;
    readers.mesh = &mesh_asset::read_description;
    world.content = assets::scan_content(bundled_content, readers);
    EXPECT_TRUE(world.load_map(bundled_content / "Maps" / "Dunes.map.ron").ok());
    return world;
}

struct Script {
    std::vector<std::pair<std::uint8_t, Bytes>> sent;
    std::vector<Bytes> to_deliver;
    int updates = 0;
    bool open = true;
    bool dropped = false;
};

class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedTransport() override { script_->dropped = true; }
    std::vector<Bytes> receive() override { return std::exchange(script_->to_deliver, {}); }
    void send(std::uint8_t channel, Bytes bytes) override { script_->sent.emplace_back(channel, std::move(bytes)); }
    bool is_open() const override { return script_->open; }
    void update() override { ++script_->updates; }
    std::chrono::nanoseconds silence() const override { return {}; }
    std::string failure_text() const override { return "The connection to the server was lost."; }

private:
    std::shared_ptr<Script> script_;
};

ClientMessage decoded(const Bytes& bytes) {
    auto message = ClientMessage::decode(bytes);
    EXPECT_TRUE(message.ok());
    return message.ok() ? *message : ClientMessage{};
}

class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new World(dunes_world()); }
    static void TearDownTestSuite() { delete world_; }
    static World* world_;
};
World* ConnectionTest::world_ = nullptr;

TEST_F(ConnectionTest, HelloGoesFirstOverTheInProcessLinkWithTheToken) {
    LocalLink link;
    auto host = link.host();
    ClientConnection connection = ClientConnection::start(link.connect(), *world_, "Player", 0, true, 77);
    const std::vector<HostEvent> events = host->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<host_event::Connected>(events[0]));
    const auto& message = std::get<host_event::Message>(events[1]);
    const ClientMessage hello = decoded(message.bytes);
    const auto& body = std::get<ClientMessage::Hello>(hello.body);
    EXPECT_EQ(body.name, "Player");
    EXPECT_EQ(body.token, 77u);
    EXPECT_EQ(body.version, protocol_version);

    EXPECT_EQ(world_->role, WorldRole::local_copy);
    EXPECT_EQ(connection.delay, 0.0f);
    EXPECT_TRUE(connection.local);
    EXPECT_TRUE(std::holds_alternative<phase::Connecting>(connection.phase));
    for (const Actor& actor : world_->actors.actors())
        EXPECT_TRUE(actor.hidden);
    EXPECT_FALSE(connection.class_table.empty());
}

TEST_F(ConnectionTest, HelloGoesFirstThroughASimulatedLink) {
    LocalLink link;
    auto host = link.host();
    auto now = std::make_shared<double>(0.0);
    auto sim = std::make_unique<SimLink>(link.connect(), LineConditions{100.0f, 0.0f, 0.5f}, [now] { return *now; });
    auto made = ClientConnection::make(std::move(sim), *world_, "Player", 0);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_FALSE(made->local);
    EXPECT_EQ(world_->role, WorldRole::remote_copy);
    EXPECT_FLOAT_EQ(made->delay, 0.05f);
    host->events();  // Connected
    *now = 1.0;
    made->transport->receive();
    const std::vector<HostEvent> events = host->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ClientMessage::Hello>(
        decoded(std::get<host_event::Message>(events[0]).bytes).body));
}

TEST_F(ConnectionTest, ByeOnlyFromAJoinedOpenConnection) {
    struct Case {
        ConnectionPhase phase;
        bool open;
        bool bye;
    };
    const Case cases[] = {
        {phase::Joined{5}, true, true},        {phase::Joined{5}, false, false},
        {phase::Connecting{}, true, false},    {phase::Ended{"x"}, true, false},
        {phase::Moving{{1}, "y"}, true, false},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        std::optional<ClientConnection> slot =
            ClientConnection::start(std::make_unique<ScriptedTransport>(script), *world_, "P", 0, false, 0);
        slot->phase = c.phase;
        script->open = c.open;
        ClientConnection::drop(slot);
        EXPECT_FALSE(slot.has_value());
        EXPECT_TRUE(script->dropped);
        ASSERT_EQ(script->sent.size(), c.bye ? 2u : 1u);
        if (c.bye) {
            EXPECT_EQ(script->sent[1].first, channel::reliable);
            EXPECT_TRUE(std::holds_alternative<ClientMessage::Bye>(decoded(script->sent[1].second).body));
            EXPECT_EQ(script->updates, 1);
        }
    }
    std::optional<ClientConnection> empty;
    ClientConnection::drop(empty);
}

struct StateFixture {
    GameState game;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int camera_resets = 0;
    std::vector<std::int64_t> play_requests;
    std::vector<std::shared_ptr<Script>> links;

    explicit StateFixture(World& world) {
        game.world = std::move(world);
        game.clock = [this] { return now; };
        game.reset_camera = [this](World&) { ++camera_resets; };
        game.request_play = [this](std::int64_t id) { play_requests.push_back(id); };
        game.connect = [this](const Bytes&) -> LinkOutcome { return new_link(); };
    }
    std::unique_ptr<Transport> new_link() {
        links.push_back(std::make_shared<Script>());
        return std::make_unique<ScriptedTransport>(links.back());
    }
    std::uint64_t hello_token(std::size_t link) {
        return std::get<ClientMessage::Hello>(decoded(links.at(link)->sent.at(0).second).body).token;
    }
    void give_back(World& world) { world = std::move(game.world); }
};

TEST_F(ConnectionTest, StartConnectingWrapsExactlyWhenAConditionIsAboveZero) {
    for (const LineConditions conditions : {LineConditions{0, 0, 0}, LineConditions{-1, -1, -1},
                                            LineConditions{0, 0, 0.2f}, LineConditions{5, 0, 0}}) {
        StateFixture f(*world_);
        f.game.line_conditions = conditions;
        f.game.start_connecting(f.new_link(), "Ann", origin::Character{4});
        ASSERT_TRUE(f.game.connection.has_value());
        const bool wrapped = dynamic_cast<SimLink*>(f.game.connection->transport.get()) != nullptr;
        EXPECT_EQ(wrapped, wants_sim_link(conditions));
        EXPECT_EQ(f.game.status_text, "Connecting...");
        EXPECT_EQ(f.camera_resets, 1);
        f.give_back(*world_);
    }
}

TEST_F(ConnectionTest, PollConnectingOnlyForAnEndedNetworkConnection) {
    StateFixture f(*world_);
    EXPECT_FALSE(f.game.poll_connecting());  // none
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{9});
    for (ConnectionPhase p : {ConnectionPhase{phase::Connecting{}}, ConnectionPhase{phase::Joined{3}},
                              ConnectionPhase{phase::Moving{{1}, "m"}}}) {
        f.game.connection->phase = p;
        EXPECT_FALSE(f.game.poll_connecting());
        EXPECT_TRUE(f.game.connection.has_value());
    }
    f.game.connection->phase = phase::Ended{"gone"};
    f.game.connection->origin = origin::Local{};
    EXPECT_FALSE(f.game.poll_connecting());
    f.game.connection->origin = origin::Character{9};
    EXPECT_TRUE(f.game.poll_connecting());
    EXPECT_FALSE(f.game.connection.has_value());  // until the pass comes back
    EXPECT_EQ(f.play_requests, std::vector<std::int64_t>{9});
    EXPECT_EQ(f.game.status_text, "Connecting...");
    EXPECT_EQ(f.links[0]->sent.size(), 1u);  // no Bye from an ended connection
    f.give_back(*world_);
}

TEST_F(ConnectionTest, AJoinByAddressIsAlwaysRefused) {
    StateFixture f(*world_);
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{1});
    f.game.refuse_direct_join("10.0.0.1:4000", "Bob");
    EXPECT_FALSE(f.game.connection.has_value());
    EXPECT_EQ(f.game.status_text, "This game joins servers with an account only.\n\nEsc: back");
    f.give_back(*world_);
}

TEST_F(ConnectionTest, AHandOffKeepsNameAndOrigin) {
    StateFixture f(*world_);
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{12});
    f.game.connection->phase = phase::Moving{{1, 2, 3}, "over there"};
    f.game.follow_connection();
    ASSERT_TRUE(f.game.connection.has_value());
    EXPECT_EQ(f.game.connection->player_name, "Ann");
    EXPECT_EQ(std::get<origin::Character>(f.game.connection->origin).id, 12);
    EXPECT_EQ(f.game.status_text, "Going to another world...");
    EXPECT_TRUE(f.links[0]->dropped);

    f.game.connect = [](const Bytes&) -> LinkOutcome { return std::string("No server answers."); };
    f.game.connection->phase = phase::Moving{{1}, ""};
    f.game.follow_connection();
    EXPECT_FALSE(f.game.connection.has_value());
    EXPECT_EQ(f.game.status_text, "No server answers.\n\nEsc: back");
    f.give_back(*world_);
}

TEST_F(ConnectionTest, ARejoinTriesAtOnceThenEveryTwoSecondsForAMinute) {
    StateFixture f(*world_);
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{5});
    EXPECT_EQ(f.hello_token(0), 0u);
    auto lose = [&](std::uint64_t token) {
        f.game.connection->token = token;
        f.game.connection->phase = phase::Ended{"lost"};
        f.game.connection->lost = true;
    };
    lose(42);
    f.game.follow_connection();
    EXPECT_EQ(f.play_requests.size(), 1u);  // at once
    EXPECT_FALSE(f.game.connection.has_value());
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{5});
    EXPECT_EQ(f.hello_token(1), 42u);  // the rejoin's token
    lose(42);
    f.now += std::chrono::seconds(1);
    f.game.follow_connection();
    EXPECT_EQ(f.play_requests.size(), 1u);
    EXPECT_EQ(f.game.status_text, "lost\n\nEnter: try again    Esc: back");
    f.now += std::chrono::seconds(1);
    f.game.follow_connection();
    EXPECT_EQ(f.play_requests.size(), 2u);
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{5});
    lose(42);
    f.now += std::chrono::seconds(59);
    f.game.follow_connection();
    EXPECT_EQ(f.play_requests.size(), 2u);  // the minute is over
    EXPECT_TRUE(f.game.rejoin.idle());
    EXPECT_TRUE(f.game.connection.has_value());

    // A refusal ends it, and so does the own actor.
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{5});
    lose(42);
    f.game.follow_connection();
    EXPECT_FALSE(f.game.rejoin.idle());
    f.game.start_connecting(f.new_link(), "Ann", origin::Character{5});
    f.game.connection->phase = phase::Ended{"refused"};
    f.game.follow_connection();
    EXPECT_TRUE(f.game.rejoin.idle());
    f.game.connection->phase = phase::Joined{1};
    lose(42);
    f.game.connection->own_actor = ActorHandle{};
    f.game.follow_connection();
    EXPECT_TRUE(f.game.rejoin.idle());

    // No token: no rejoin.
    f.game.connection->own_actor.reset();
    lose(0);
    const std::size_t before = f.play_requests.size();
    f.game.follow_connection();
    EXPECT_EQ(f.play_requests.size(), before);
    f.give_back(*world_);
}

}  // namespace
}  // namespace korvale
