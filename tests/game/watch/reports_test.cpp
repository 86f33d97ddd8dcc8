// What the client sends: shots, queued requests, reports and the idle player's acknowledgements.

#include "game/client/connection.h"
#include "game/watch/watch.h"
#include "protocol/client_message.h"
#include "client_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace korvale {
namespace {

using watch_test::Client;
using step_test::FakeModule;

constexpr float frame = 1.0f / 60.0f;

TEST(WatchReports, AnIdlePlayerOnlyAcknowledgesUntilItsFirstInput) {
    Client c;
    c.connection.newest_snapshot = 40;
    c.connection.snapshot_mask = 0b101;
    for (int i = 0; i < 72; ++i)  // 1.2 s standing still
        c.report(frame);
    (void)c.sent();
    for (int i = 0; i < 60; ++i)
        c.report(frame);
    const auto idle = c.sent();
    EXPECT_EQ(c.count<ClientMessage::Report>(idle), 0u);
    ASSERT_GE(idle.size(), 4u);  // 0.2 s apart
    ASSERT_LE(idle.size(), 5u);
    for (const auto& [on, message] : idle) {
        EXPECT_EQ(on, channel::unreliable);
        EXPECT_EQ(message.body, (ClientMessage::Body{SnapshotAck{.newest = 40, .mask = 0b101, .delay = 0}}));
    }

    // Just after an acknowledgement, three quiet frames (0.05 s) then the first input: the shorter
    // period already counts in that frame.
    while (c.sent().empty())
        c.report(frame);
    for (int i = 0; i < 3; ++i)
        c.report(frame);
    EXPECT_TRUE(c.sent().empty());
    c.w.pending(0).throttle = 1.0f;
    c.report(frame);
    const auto woke = c.sent();
    ASSERT_EQ(woke.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ClientMessage::Report>(woke[0].second.body));
}

TEST(WatchReports, SmallAimChangesCountAsActivityButSmallStepsDoNot) {
    struct Case {
        const char* name;
        Vec3 aim;
        float step;  // m along x
        bool active;
    };
    const Case cases[] = {
        {"aim by 0.002", Vec3(0.002f, 0.0f, 0.0f), 0.0f, true},
        {"aim by 0.0005", Vec3(0.0005f, 0.0f, 0.0f), 0.0f, false},
        {"a 0.02 m step", Vec3(0.0f), 0.02f, false},
        {"a 0.05 m step", Vec3(0.0f), 0.05f, true},
        {"an aim that is not a number", Vec3(NAN, 0.0f, 0.0f), 0.0f, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.w.pending(0).aim_direction = Vec3(0.0f, 0.0f, 1.0f);
        for (int i = 0; i < 72; ++i)
            c.report(frame);
        ASSERT_GT(c.connection.idle_time, 1.0f);
        c.w.pending(0).aim_direction += k.aim;
        c.mover().position.x += k.step;
        c.report(frame);
        if (k.active)
            EXPECT_FLOAT_EQ(c.connection.idle_time, frame);
        else
            EXPECT_GT(c.connection.idle_time, 1.0f);
    }
}

TEST(WatchReports, PeriodsByLinkAndTheTimerKeepsItsRemainder) {
    Client c;
    c.connection.report_timer = 0.05f;
    c.report(0.0f);
    EXPECT_EQ(c.count<ClientMessage::Report>(c.sent()), 1u);
    EXPECT_NEAR(c.connection.report_timer, std::fmod(0.05f, 1.0f / 30.0f), 1e-6f);

    // A local link reports at 75 a second and is never idle.
    Client local(true);
    for (int i = 0; i < 300; ++i)
        local.report(0.004f);  // 1.2 s
    EXPECT_NEAR(static_cast<double>(local.count<ClientMessage::Report>(local.sent())), 90.0, 1.0);
    EXPECT_FLOAT_EQ(local.connection.idle_time, 0.004f);

    // Nothing but acknowledgements before the own actor is known.
    Client early;
    early.connection.own_actor.reset();
    for (int i = 0; i < 30; ++i)
        early.report(frame);
    EXPECT_TRUE(early.sent().empty());
}

TEST(WatchReports, ReportsPackAgainstTheConfirmedOneWhileTheRingHoldsIt) {
    Client c;
    c.w.pending(0).throttle = 1.0f;  // active throughout
    c.mover().position = Vec3(3.0f, 0.0f, 4.0f);
    auto next_report = [&]() {
        c.report(0.04f);
        auto sent = c.sent();
        EXPECT_EQ(sent.size(), 1u);
        return std::get<ClientMessage::Report>(sent.at(0).second.body);
    };
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(next_report().number, static_cast<std::uint32_t>(i + 1));
    ASSERT_EQ(c.connection.sent_reports.size(), max_sent_reports);
    EXPECT_EQ(c.connection.sent_reports.front().first, 2u);  // the first report fell out

    struct Case {
        const char* name;
        std::uint32_t confirmed;
        std::uint32_t base;
    };
    for (const Case& k : {Case{"fell out of the ring", 1, 0}, Case{"still kept", 60, 60}, Case{"none yet", 0, 0}}) {
        SCOPED_TRACE(k.name);
        c.connection.confirmed_report = k.confirmed;
        std::vector<Bytes> kept;
        for (const auto& [number, body] : c.connection.sent_reports)
            if (number == k.base)
                kept.push_back(body);
        const ClientMessage::Report report = next_report();
        EXPECT_EQ(report.base_number, k.base);
        auto body = protocol::unpack_report_body(report, kept.empty() ? nullptr : &kept[0]);
        ASSERT_TRUE(body.ok()) << body.error();
        EXPECT_EQ(body->controls.throttle, 1.0f);
        ASSERT_EQ(body->mover_states.size(), 1u);
        EXPECT_EQ(body->mover_states[0].id, 10u);
        EXPECT_EQ(c.connection.sent_reports.back().second, protocol::encode_report_body(*body));
    }
}

TEST(WatchReports, ABusyModuleHoldsCorrectionsBack) {
    Client c;
    c.connection.correction_hold = 0.2f;
    c.report(0.05f);
    EXPECT_FLOAT_EQ(c.connection.correction_hold, 0.15f);
    c.mover().script.busy = Busy::busy;
    c.report(0.05f);
    EXPECT_FLOAT_EQ(c.connection.correction_hold, 0.5f);
}

TEST(WatchReports, ShotsBecomeMovesWithTheirDirectionAndHeldItem) {
    struct Case {
        const char* name;
        std::optional<std::string> wielded;
        Vec3 direction;
        std::uint16_t yaw, pitch, held;
    };
    const Case cases[] = {
        {"a zero direction", std::nullopt, Vec3(0.0f), 0, 32768, no_held_item},
        {"along +x, an item of the table", "Pistol", Vec3(2.0f, 0.0f, 0.0f), 16384, 32768, 1},
        {"straight up, an item the table lacks", "Mystery", Vec3(0.0f, 5.0f, 0.0f), 0, 65535, no_held_item},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.connection.item_table = {"Rifle", "Pistol"};
        c.connection.server_time_base = 10.0;
        c.connection.since_base = 0.5;
        c.connection.delay = 0.1f;
        if (k.wielded) {
            ItemStack stack;
            stack.item = *k.wielded;
            c.w.actor(c.own).inventory = Inventory{.slots = {InventorySlot{.name = "main_hand", .stack = stack}}};
        }
        c.w.world.copy_part.shots_out.push_back(
            ShotOut{.module = 2, .shot = {.number = 7, .origin = Vec3(1, 2, 3), .direction = k.direction}});
        Watch::send_moves(c.connection, c.w.world);
        EXPECT_TRUE(c.w.world.copy_part.shots_out.empty());
        const auto sent = c.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, channel::reliable);
        const auto& moves = std::get<ClientMessage::Moves>(sent[0].second.body);
        EXPECT_NEAR(moves.view_time, 10.4, 1e-6);
        ASSERT_EQ(moves.moves.size(), 1u);
        EXPECT_EQ(moves.moves[0], (Move{.module = 2, .shot = 7, .time_offset = 0.0f, .origin = Vec3(1, 2, 3),
                                        .yaw = k.yaw, .pitch = k.pitch, .held_item = k.held}));
    }

    // Shots fired before the own actor is known are dropped.
    Client early;
    early.connection.own_actor.reset();
    early.w.world.copy_part.shots_out.push_back(ShotOut{});
    Watch::send_moves(early.connection, early.w.world);
    EXPECT_TRUE(early.w.world.copy_part.shots_out.empty());
    EXPECT_TRUE(early.sent().empty());
}

TEST(WatchReports, QueuedRequestsGoOutInOrderAndATakeOfNoObjectIsDropped) {
    Client c;
    c.connection.own_actor.reset();  // requests do not wait for the own actor
    Controls pressed;
    pressed.interact = 1;
    c.w.world.copy_part.pending_out.push_back(PendingInput{
        .item_requests = {items::Take{.object = 99}, items::Move{.from = "main_hand", .to = "back"},
                          items::Take{.object = 0}},
        .controls = pressed,
        .respawn = true});
    c.w.world.copy_part.pending_out.push_back(PendingInput{.item_requests = {items::Drop{.path = "back"}}});
    Watch::send_requests(c.connection, c.w.world);
    EXPECT_TRUE(c.w.world.copy_part.pending_out.empty());

    const std::vector<Request> wanted = {
        Request{.kind = Request::Kind::controls, .controls = pressed},
        Request{.kind = Request::Kind::item,
                .item = ItemRequest{.kind = ItemRequest::Kind::move, .slot = "main_hand", .to_slot = "back"}},
        Request{.kind = Request::Kind::item, .item = ItemRequest{.kind = ItemRequest::Kind::take, .object = 10}},
        Request{.kind = Request::Kind::respawn},
        Request{.kind = Request::Kind::item, .item = ItemRequest{.kind = ItemRequest::Kind::drop, .slot = "back"}},
    };
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].first, channel::reliable);
        EXPECT_EQ(sent[i].second.body, ClientMessage::Body{wanted[i]});
    }
}

}  // namespace
}  // namespace korvale
