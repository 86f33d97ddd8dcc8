#pragma once
// A joined client over a scripted link, with a world copy built by hand: actor "own" (one moving
// FakeModule, object NetId 10) played by player 0 is the own actor.

#include "../world/step_doubles.h"
#include "game/client/connection.h"
#include "game/watch/watch.h"
#include "protocol/client_message.h"
#include "scripted_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace korvale::watch_test {

using step_test::FakeModule;
using step_test::StepWorld;

struct Client {
    std::shared_ptr<watch_test::Script> script = std::make_shared<watch_test::Script>();
    StepWorld w{true};
    ClientConnection connection;
    ActorHandle own;

    explicit Client(bool local = false) {
        own = w.add("own", FakeModule::Script{.moves = true});
        (void)w.add_player(own);  // player 0
        connection.transport = std::make_unique<watch_test::ScriptedTransport>(script);
        connection.local = local;
        connection.phase = phase::Joined{10};
        connection.own_actor = own;
    }

    FakeModule& mover() { return w.fake(own); }
    void report(float dt) { Watch::report(connection, w.world, dt); }

    // What went out since the last call, decoded, with its channel.
    std::vector<std::pair<std::uint8_t, ClientMessage>> sent() {
        std::vector<std::pair<std::uint8_t, ClientMessage>> out;
        for (auto& [on, bytes] : std::exchange(script->sent, {})) {
            auto message = ClientMessage::decode(bytes);
            EXPECT_TRUE(message.ok()) << message.error();
            if (message.ok())
                out.emplace_back(on, std::move(*message));
        }
        return out;
    }
    template <class T>
    std::size_t count(const std::vector<std::pair<std::uint8_t, ClientMessage>>& messages) {
        std::size_t n = 0;
        for (const auto& [on, message] : messages)
            n += std::holds_alternative<T>(message.body) ? 1 : 0;
        return n;
    }
};

}  // namespace korvale::watch_test
