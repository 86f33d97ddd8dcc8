// The interface's actions handed to the account session or sent to the world as player requests.

#include "account/forward.h"

#include "protocol/client_message.h"
#include "tests/game/watch/scripted_transport.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using watch_test::Script;
using watch_test::ScriptedTransport;

// Checks where an interface action ends up when client::forward_game_action gets it with a session
// and an optional link. World actions are tried first without a link and then with a scripted one,
// whose recorded sends are decoded and compared with the expected request. Account requests go to
// the session and show in its busy flag and waiting Play. The result tells the caller what is left
// to do: false means the action was used up, true that the caller still has to handle it.
TEST(ForwardGameAction, WorldActionsBecomeReliableRequestsOrAreDropped) {
    struct Case {
        const char* what;
        GameAction action;
        std::optional<Request> sent;
    };
    const Case cases[] = {
        {"an invitation",
         {GameAction::Party{PartyRequest{PartyRequest::Invite{"Bo"}}}},
         Request{.kind = Request::Kind::party_invite, .text = "Bo"}},
        {"leaving the party",
         {GameAction::Party{PartyRequest{PartyRequest::Leave{}}}},
         Request{.kind = Request::Kind::party_leave}},
        {"handing in a quest",
         {GameAction::Quest{1, "Water"}},
         Request{.kind = Request::Kind::quest_hand_in, .text = "Water"}},
        {"a quest action of no kind", {GameAction::Quest{7, "Water"}}, std::nullopt},
        {"a chat line",
         {GameAction::ChatSay{"hi", ChatChannel::Yell}},
         Request{.kind = Request::Kind::chat, .text = "hi", .channel = ChatChannel::Yell}},
    };
    AccountSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(client::forward_game_action(session, nullptr, c.action));  // used up, nothing sent

        auto script = std::make_shared<Script>();
        ScriptedTransport link(script);
        EXPECT_FALSE(client::forward_game_action(session, &link, c.action));
        // An ASSERT, because sent[0] is read below. The quest action of kind 7 has no request, so
        // its count is 0 and the loop goes on.
        ASSERT_EQ(script->sent.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(script->sent[0].first, channel::reliable);
        const Result<ClientMessage> message = ClientMessage::decode(script->sent[0].second);
        ASSERT_TRUE(message.ok()) << message.error();
        EXPECT_EQ(message->body, ClientMessage::Body(*c.sent));
    }
}

TEST(ForwardGameAction, AccountRequestsGoToTheSessionAndTheRestStay) {
    AccountSession session;  // no service: only a cancel has an effect
    // Both fields are set by hand, with no request running, so that the cancel has something to
    // clear.
    session.busy = true;
    session.waiting_play = 3;
    EXPECT_FALSE(client::forward_game_action(
        session, nullptr, {GameAction::Account{AccountRequest{AccountRequest::Cancel{}}}}));
    EXPECT_FALSE(session.busy);
    EXPECT_FALSE(session.waiting_play.has_value());
    EXPECT_FALSE(client::forward_game_action(
        session, nullptr, {GameAction::Account{AccountRequest{AccountRequest::LogIn{"a", "b"}}}}));
    // The log-in is used up as well, but without a service it starts nothing, so busy stays false.
    EXPECT_FALSE(session.busy);

    auto script = std::make_shared<Script>();
    ScriptedTransport link(script);
    for (const GameAction& stays :
         {GameAction{GameAction::Quit{}}, GameAction{GameAction::EnterWorld{"Dunes"}},
          GameAction{GameAction::JoinServer{"1.2.3.4", "me"}}}) {
        EXPECT_TRUE(client::forward_game_action(session, &link, stays));
    }
    // One check covers all three actions, since they share the link.
    EXPECT_TRUE(script->sent.empty());
}

}  // namespace
}  // namespace korvale
