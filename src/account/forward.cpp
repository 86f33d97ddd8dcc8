/*
 * Sorts one interface action by the alternative it holds. Account requests go straight to the
 * session; party, quest and chat actions are rebuilt as a Request, wrapped in a ClientMessage and
 * sent encoded on the reliable channel; the rest are handed back to the caller by returning true.
 */
#include "account/forward.h"

#include "protocol/client_message.h"

namespace korvale::client {

namespace {

Request party_request(const PartyRequest& party) {
    return std::visit(
        [](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // The last branch takes whatever the three tests above let through, so a new party
            // alternative would go out as a leave until it has a branch of its own.
            if constexpr (std::is_same_v<P, PartyRequest::Invite>)
                return Request{.kind = Request::Kind::party_invite, .text = p.name};
            else if constexpr (std::is_same_v<P, PartyRequest::Accept>)
                return Request{.kind = Request::Kind::party_accept};
            else if constexpr (std::is_same_v<P, PartyRequest::Decline>)
                return Request{.kind = Request::Kind::party_decline};
            else
                return Request{.kind = Request::Kind::party_leave};
        },
        party.body);
}

std::optional<Request> quest_request(const GameAction::Quest& quest) {
    // The order is the meaning of quest.kind: 0 accepts, 1 hands in, 2 drops. From 3 on there is
    // no request; nothing is sent, yet the action still counts as used up.
    constexpr Request::Kind kinds[] = {Request::Kind::quest_accept, Request::Kind::quest_hand_in,
                                       Request::Kind::quest_drop};
    if (quest.kind >= std::size(kinds)) return std::nullopt;
    return Request{.kind = kinds[quest.kind], .text = quest.quest};
}

void send(Transport& link, Request request) {
    link.send(channel::reliable, ClientMessage{.body = std::move(request)}.encode());
}

}  // namespace

bool forward_game_action(AccountSession& session, Transport* link, const GameAction& action) {
    if (const auto* account = std::get_if<GameAction::Account>(&action.body)) {
        session.submit(account->request);
        return false;
    }
    const bool for_the_world = std::holds_alternative<GameAction::Party>(action.body) ||
                               std::holds_alternative<GameAction::Quest>(action.body) ||
                               std::holds_alternative<GameAction::ChatSay>(action.body);
    if (!for_the_world) return true;
    // Tested after the kind of action, so that an action for the application is still handed back
    // when there is no connection.
    if (link == nullptr) return false;
    if (const auto* party = std::get_if<GameAction::Party>(&action.body)) {
        send(*link, party_request(party->request));
    } else if (const auto* quest = std::get_if<GameAction::Quest>(&action.body)) {
        if (std::optional<Request> request = quest_request(*quest)) send(*link, std::move(*request));
    } else if (const auto* chat = std::get_if<GameAction::ChatSay>(&action.body)) {
        send(*link, Request{.kind = Request::Kind::chat, .text = chat->text, .channel = chat->channel});
    }
    return false;
}

}  // namespace korvale::client
