// The party screens: the screen on which the player invites others, answers an invitation and leaves,
// and the HUD list of the party's members with the open invitation.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/bind/bind.h"

namespace korvale::content {
namespace {

using namespace ui_script;

constexpr std::size_t member_rows = 8;
constexpr std::size_t near_buttons = 5;
constexpr float away = 0.55f;  // the opacity of a member elsewhere and of an empty row

// Party::fill_members: a row per member, "NAME (NOT HERE)" and dimmed for one in another world.
void fill_members(UiScriptContext& ctx) {
    OpenScreen& s = ctx.screen;
    const std::vector<PartyState::Member>& members = ctx.party.members;
    for (std::size_t i = 0; i < member_rows; ++i) {
        const std::string row = numbered("Member_", i);
        const PartyState::Member* m = i < members.size() ? &members[i] : nullptr;
        s.set_plain_text(row, !m ? std::string() : m->here ? m->name : fmt::format("{} (NOT HERE)", m->name));
        s.set_opacity(row, m && m->here ? 1.0f : away);
    }
}

void party_step(UiScriptContext& ctx, float) {
    OpenScreen& s = ctx.screen;
    const PartyState& party = ctx.party;
    fill_members(ctx);
    const std::vector<std::string>& nearby = ctx.nearby_players;
    for (std::size_t i = 0; i < near_buttons; ++i) {
        const std::string button = numbered("Near_", i);
        s.set_visible(button, i < nearby.size());
        if (i < nearby.size()) s.set_plain_text(button, nearby[i]);
    }
    if (party.members.empty()) {
        s.set_text("Member_0", "NOBODY YET");
        s.set_opacity("Member_0", away);
    }
    s.set_enabled("Leave", !party.members.empty());
    s.set_visible("Accept", party.invited_by.has_value());
    s.set_visible("Decline", party.invited_by.has_value());
    s.set_plain_text("InvitedBy", party.invited_by ? fmt::format("{} ASKS YOU TO JOIN THEIR PARTY", *party.invited_by)
                                                   : std::string());
    const bool new_note = static_cast<float>(party.notes) > s.value("old") && !party.invited_by;
    s.set_plain_text("Note", new_note ? party.note : std::string());
}

// The key the party action is bound to stays a template; only the inviter's name is shown as given.
void party_hud_step(UiScriptContext& ctx, float) {
    fill_members(ctx);
    const std::optional<std::string>& by = ctx.party.invited_by;
    ctx.screen.set_text("Invite", by ? fmt::format("{} ASKS YOU TO JOIN THEIR PARTY: {{key party}}",
                                                   bind::escape_braces(*by))
                                     : std::string());
}

void opened(UiScriptContext& ctx) {
    ctx.screen.set_value("old", static_cast<float>(ctx.party.notes));
    if (ctx.party.invited_by) {
        ctx.screen.set_visible("Accept", true);
        ctx.screen.focus("Accept");
    }
}

void invite_pressed(UiScriptContext& ctx) {
    const std::string name = trimmed(ctx.screen.text_of("Name"));
    if (name.empty()) return;
    ctx.screen.set_text("Name", "");
    ctx.commands.push(UiCommand::Party{PartyRequest{PartyRequest::Invite{name}}});
}

void near_pressed(UiScriptContext& ctx) {
    const std::optional<std::size_t> n = focused_number(ctx.screen, "Near_");
    if (!n || *n >= ctx.nearby_players.size()) return;
    ctx.commands.push(UiCommand::Party{PartyRequest{PartyRequest::Invite{ctx.nearby_players[*n]}}});
}

void accept_pressed(UiScriptContext& ctx) {
    ctx.commands.push(UiCommand::Party{PartyRequest{PartyRequest::Accept{}}});
    ctx.commands.close_instance(ctx.screen.id);
}

void decline_pressed(UiScriptContext& ctx) { ctx.commands.push(UiCommand::Party{PartyRequest{PartyRequest::Decline{}}}); }
void leave_pressed(UiScriptContext& ctx) { ctx.commands.push(UiCommand::Party{PartyRequest{PartyRequest::Leave{}}}); }

constexpr UiHandler handlers[] = {
    {"Opened", opened},          {"InvitePressed", invite_pressed},   {"NearPressed", near_pressed},
    {"AcceptPressed", accept_pressed}, {"DeclinePressed", decline_pressed}, {"LeavePressed", leave_pressed},
    {"BackPressed", go_back},
};

}  // namespace

void register_ui_party(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Party",
        .description = "The party screen: InvitePressed (its button, Enter in Name) asks who is called Name to join, "
                       "NearPressed the player its button (Near_0 to Near_4) names, AcceptPressed and DeclinePressed "
                       "answer an invitation, LeavePressed leaves the party, BackPressed closes it. Member_0 to "
                       "Member_7 say who is in it, Note what became of it.",
        .handlers = handlers,
        .per_frame = party_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "PartyHud",
        .description = "Who is in the player's party (Member_0 to Member_7), and who asks them to join theirs (Invite).",
        .per_frame = party_hud_step,
    });
}

}  // namespace korvale::content
