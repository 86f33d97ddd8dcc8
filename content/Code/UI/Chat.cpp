// The chat: the block of the last things said on the HUD, the line the player types in with its slash
// commands, and the menu for another player that prepares a whisper or a party invitation.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "code/registry.h"
#include "content/Code/UI/chat.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/edit/edit.h"

namespace korvale::content {

namespace chat {

// System lines get an empty label, so no channel name stands before them.
std::string_view channel_label(ChatChannel channel) {
    return channel == ChatChannel::System ? std::string_view() : chat_channel_name(channel);
}

// System leaves the switch and shares the dull colour at the end with values that have no case.
Color channel_color(ChatChannel channel) {
    switch (channel) {
        case ChatChannel::Zone:
            return {0.98f, 0.82f, 0.55f, 1.0f};
        case ChatChannel::Say:
            return {0.78f, 0.95f, 0.45f, 1.0f};
        case ChatChannel::Yell:
            return {1.0f, 0.42f, 0.30f, 1.0f};
        case ChatChannel::Party:
            return {0.45f, 0.78f, 1.0f, 1.0f};
        case ChatChannel::Whisper:
            return {1.0f, 0.60f, 0.95f, 1.0f};
        case ChatChannel::System:
            break;
    }
    return {0.75f, 0.72f, 0.60f, 1.0f};
}

// The comparison is exact and the table is in lower case, so callers lower the word first. Words
// that are commands but not channels, such as "invite", give nothing and are left to the caller.
std::optional<ChatChannel> chat_channel_of_word(std::string_view word) {
    struct Row {
        std::string_view word;
        ChatChannel channel;
    };
    static constexpr Row rows[] = {
        {"z", ChatChannel::Zone},      {"zone", ChatChannel::Zone},      {"g", ChatChannel::Zone},
        {"general", ChatChannel::Zone}, {"chat", ChatChannel::Zone},     {"1", ChatChannel::Zone},
        {"s", ChatChannel::Say},       {"say", ChatChannel::Say},        {"y", ChatChannel::Yell},
        {"yell", ChatChannel::Yell},   {"shout", ChatChannel::Yell},     {"p", ChatChannel::Party},
        {"party", ChatChannel::Party}, {"w", ChatChannel::Whisper},      {"whisper", ChatChannel::Whisper},
        {"t", ChatChannel::Whisper},   {"tell", ChatChannel::Whisper},
    };
    for (const Row& r : rows)
        if (r.word == word) return r.channel;
    return std::nullopt;
}

// The height at which the chat block and the typing line are anchored. Only the presence of a key
// counts, not its value: a "luff" of 0 still gives 0.79.
float chat_height(const Values& bound) {
    const bool gauges = bound.numbers.contains("durability_max") || bound.numbers.contains("luff");
    return gauges ? 0.79f : 0.92f;
}

namespace {

constexpr std::string_view no_parties = "There are no parties here: they are for servers with accounts.";

void note(UiScriptContext& ctx, std::string text) { ctx.commands.push(UiCommand::ChatNote{std::move(text)}); }
void say(UiScriptContext& ctx, std::string text, ChatChannel channel) {
    ctx.commands.push(UiCommand::ChatSay{std::move(text), channel});
}

// Every party request from the chat goes through here, so where parties are unavailable the player
// gets a note and no request is sent.
void ask_party(UiScriptContext& ctx, PartyRequest request) {
    if (ctx.party.available) ctx.commands.push(UiCommand::Party{std::move(request)});
    else note(ctx, std::string(no_parties));
}

}  // namespace

// Carries out one finished line, from the chat line or the player menu. Blank text does nothing
// and text without a slash goes to the current channel. "/P  hi" splits into the word "p" and the
// argument "hi", which is said to the party.
void submit(UiScriptContext& ctx, std::string_view typed) {
    const std::string line = ui_script::trimmed(typed);
    if (!line.starts_with('/')) {
        if (!line.empty()) say(ctx, line, ctx.chat.channel);
        return;
    }
    const std::string_view rest = std::string_view(line).substr(1);
    // Without a space this is npos, and the substr below then takes all of the rest as the word. A
    // lone "/" gives an empty word, which ends in the last branch's note.
    const std::size_t space = rest.find(' ');
    const std::string word = edit::lower(rest.substr(0, space));
    const std::string argument = space == std::string_view::npos ? std::string() : ui_script::trimmed(rest.substr(space + 1));

    // A channel word with text speaks there once and leaves the current channel as it is; without
    // text it switches to that channel. Whisper cannot be switched to, as it needs a name each
    // time.
    if (const std::optional<ChatChannel> channel = chat_channel_of_word(word)) {
        if (!argument.empty()) say(ctx, argument, *channel);
        else if (*channel != ChatChannel::Whisper) ctx.commands.push(UiCommand::SetChatChannel{*channel});
        else note(ctx, "Whisper to whom? /w NAME what you say");
    } else if (word == "r" || word == "reply") {
        // A whisper carries its addressee as the first word of the text, the same form that "/w
        // NAME text" leaves after its command is cut off.
        if (!ctx.chat.reply_to.empty()) say(ctx, fmt::format("{} {}", ctx.chat.reply_to, argument), ChatChannel::Whisper);
        else note(ctx, "Nobody has whispered to you yet.");
    } else if (word == "invite" || word == "inv") {
        if (!argument.empty()) ask_party(ctx, PartyRequest{PartyRequest::Invite{argument}});
        else note(ctx, "Invite whom? /invite NAME");
    } else if (word == "leave") {
        ask_party(ctx, PartyRequest{PartyRequest::Leave{}});
    } else if (word == "help" || word == "h" || word == "?") {
        note(ctx, "/z zone, /s say, /y yell, /p party, /w NAME whisper, /r reply, /invite NAME, /leave");
    } else {
        note(ctx, fmt::format("There is no /{}. Try /help", word));
    }
}

}  // namespace chat

namespace {

using namespace ui_script;
using namespace chat;

// Must match the Line_0 to Line_9 elements of the screen; it is also the budget of text rows that
// wrapped lines share.
constexpr std::size_t log_rows = 10;
// An estimate of where a line wraps, in bytes rather than characters, so text with multi-byte
// characters is given more rows than its length suggests.
constexpr std::size_t bytes_per_row = 48;
// Fully visible for 14 seconds after the last new line, then fading for 3, so gone at 17.
constexpr float shown_seconds = 14.0f;
constexpr float fade_seconds = 3.0f;

// Whisper and notice need an addressee or are not spoken on: the chat line never switches to them.
void switch_channel(UiScriptContext& ctx, ChatChannel channel) {
    if (channel == ChatChannel::Whisper || channel == ChatChannel::System) return;
    ctx.commands.push(UiCommand::SetChatChannel{channel});
}

// The log lines that fit the block, oldest first: walking back from the newest past `back` lines,
// each line taking a row per 48 bytes begun.
std::vector<const ChatEntry*> shown_lines(const std::vector<ChatEntry>& log, std::size_t back) {
    // These point into the log itself, so they hold only while the log is unchanged; chat_step
    // uses them up within one call.
    std::vector<const ChatEntry*> taken;
    std::size_t rows = 0;
    // The test lowers i before the body uses it, which lets an unsigned index run down to 0 and
    // makes an empty log skip the loop.
    for (std::size_t i = log.size(); i-- > 0 && taken.size() < log_rows;) {
        if (back > 0) {
            --back;
            continue;
        }
        // 47 bytes take one row, 48 take two and 100 take three.
        const std::size_t need = log[i].full_text().size() / bytes_per_row + 1;
        // Stops at the first line that does not fit instead of trying older, shorter ones, so the
        // block never shows a gap in the conversation.
        if (rows + need > log_rows) break;
        rows += need;
        taken.push_back(&log[i]);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

// Party lines sound, and whispers whose `to` is empty; a whisper naming an addressee stays silent,
// as do the other channels.
bool sounds_notice(const ChatEntry& line) {
    return line.channel == ChatChannel::Party || (line.channel == ChatChannel::Whisper && line.to.empty());
}

// Each frame it works out how long the chat has been quiet, then how far back the player has
// scrolled, then fills the lines and sets the fade. The screen's values "count", "quiet" and
// "back" carry this from one frame to the next.
void chat_step(UiScriptContext& ctx, float dt) {
    OpenScreen& s = ctx.screen;
    const ChatState& chat = ctx.chat;
    const float said = static_cast<float>(chat.said);
    const float count = s.value("count");
    // Typing or any change in the count restarts the quiet time, while the sound needs the count
    // to have risen. It must be compared before "count" is overwritten below. Only the newest
    // entry is looked at, so several lines in one frame give one sound at most.
    const float quiet = chat.typing || count != said ? 0.0f : s.value("quiet") + dt;
    if (said > count && !chat.log.empty() && sounds_notice(chat.log.back())) ctx.commands.play_sound("notice", 0.5f);
    s.set_value("count", said);
    s.set_value("quiet", quiet);

    // How many of the newest lines are skipped. It falls to 0 when typing ends, and the wheel
    // counts only over Area. With 25 entries it ranges from 0 to 24, so one line is always left to
    // start from; an empty log counts as one entry, which keeps the subtraction from wrapping.
    float back = s.value("back");
    if (!chat.typing) back = 0.0f;
    else if (ctx.mouse_in_element("Area"))
        back = std::clamp(back + ctx.wheel, 0.0f, static_cast<float>(std::max<std::size_t>(chat.log.size(), 1) - 1));
    s.set_value("back", back);

    const std::vector<const ChatEntry*> lines = shown_lines(chat.log, whole(back));
    // Line_0 takes the oldest line shown; names beyond the lines that fit are hidden.
    for (std::size_t k = 0; k < log_rows; ++k) {
        const std::string name = numbered("Line_", k);
        s.set_visible(name, k < lines.size());
        if (k >= lines.size()) continue;
        const ChatEntry& line = *lines[k];
        const Color c = channel_color(line.channel);
        s.set_plain_text(name, line.full_text());
        if (Element* e = s.element(name))
            if (auto* t = std::get_if<TextProps>(&e->kind)) {
                // The Text counts its lead in characters; the prefix is where the speaker's colour ends.
                t->lead = utf8::character_count(line.prefix());
                t->lead_color = c;
            }
        if (line.channel == ChatChannel::System) {
            s.set_color(name, c);
        } else {
            // What is said keeps 22% of the channel's colour over a paper tone: for Yell, green
            // becomes 0.78 * 0.95 + 0.22 * 0.42, about 0.83, while the speaker keeps the full
            // 0.42.
            constexpr Color paper = {0.97f, 0.95f, 0.90f, 1.0f};
            s.set_color(name, {0.78f * paper[0] + 0.22f * c[0], 0.78f * paper[1] + 0.22f * c[1],
                               0.78f * paper[2] + 0.22f * c[2], 0.78f * paper[3] + 0.22f * c[3]});
        }
    }

    // At 14 quiet seconds this is 1, at 15.5 it is 0.5, and from 17 on the clamp holds it at 0.
    const float shown = 1.0f - clamp01((quiet - shown_seconds) / fade_seconds);
    s.set_opacity("Log", shown);
    // With nothing said yet there is nothing for the panel to stand behind.
    s.set_opacity("Box", lines.empty() && !chat.typing ? 0.0f : shown);
    s.set_visible("Talk", !chat.typing);
    const float y = chat_height(ctx.bound);
    // Set again each frame because the bound values that decide the height can come and go while
    // the screen is open.
    for (const char* name : {"Box", "Area", "Log", "Talk"}) s.set_anchor(name, 0.0f, y);
}

void talk(UiScriptContext& ctx) { ctx.commands.open_screen("ChatLine"); }

// Follows the channel and the height each frame; the time step is not used, which is why
// line_opened can call it with 0.
void line_step(UiScriptContext& ctx, float) {
    OpenScreen& s = ctx.screen;
    s.set_text("Channel", channel_label(ctx.chat.channel));
    s.set_color("Channel", channel_color(ctx.chat.channel));
    const float y = chat_height(ctx.bound);
    s.set_anchor("Channel", 0.0f, y);
    s.set_anchor("Text", 0.0f, y);
}

// Takes over a prepared draft, such as the "/w NAME " of the player menu, and then clears it so
// that the next opening does not start with the same text.
void line_opened(UiScriptContext& ctx) {
    ctx.screen.set_text("Text", ctx.chat.draft);
    ctx.screen.edit_text();
    ctx.commands.push(UiCommand::SetChatDraft{{}});
    line_step(ctx, 0.0f);
}

// The screen closes whatever submit makes of the line, even when the answer is only a note about a
// wrong command.
void send(UiScriptContext& ctx) {
    submit(ctx, ctx.screen.text_of("Text"));
    ctx.commands.close_instance(ctx.screen.id);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As soon as "/p " (or another channel's word and a space) is typed the line turns to that channel and
// empties; "/r " becomes a whisper to whom it answers.
void typed(UiScriptContext& ctx) {
    OpenScreen& s = ctx.screen;
    const std::string text = s.text_of("Text");
    const std::size_t space = text.find(' ');
    if (text.starts_with('/') && space != std::string::npos) {
        // In "/p hello" the space is at 2, so one character is taken after the slash: "p". Whisper
        // is left as typed, since the name has still to follow.
        const std::optional<ChatChannel> channel = chat_channel_of_word(edit::lower(text.substr(1, space - 1)));
        if (channel && *channel != ChatChannel::Whisper) {
            switch_channel(ctx, *channel);
            // Keeps what stood behind the command, so a pasted "/p hello" leaves "hello" in the
            // line.
            s.set_text("Text", text.substr(space + 1));
            s.edit_text();
            return;
        }
    }
    // Only the exact three characters "/r " count, in either case, so this acts at the moment the
    // space is typed. "/reply " stays as it is and is handled by submit when sent. The text put in
    // starts with "/w", so it does not trigger this again.
    const bool reply = text.size() == 3 && text[0] == '/' && ascii_lower(text[1]) == 'r' && text[2] == ' ';
    if (reply && !ctx.chat.reply_to.empty()) {
        s.set_text("Text", fmt::format("/w {} ", ctx.chat.reply_to));
        s.edit_text();
    }
}

// Goes round Zone, Say, Yell, Party and back to Zone. Whisper and System also lead to Zone and are
// never the answer, so switch_channel accepts each result.
ChatChannel next_channel(ChatChannel channel) {
    switch (channel) {
        case ChatChannel::Zone:
            return ChatChannel::Say;
        case ChatChannel::Say:
            return ChatChannel::Yell;
        case ChatChannel::Yell:
            return ChatChannel::Party;
        default:
            return ChatChannel::Zone;
    }
}

void cycle(UiScriptContext& ctx) {
    switch_channel(ctx, next_channel(ctx.chat.channel));
    ctx.screen.edit_text();
}

// The name the menu was opened with, or an empty string if it was given none.
std::string menu_name(const UiScriptContext& ctx) { return ctx.screen.opening_name().value_or(std::string()); }

// The position is held between 0 and 0.85 on both axes, so a click at 0.95 puts the menu at 0.85.
// The state of Invite is decided here once: this script has no per-frame step, so a party change
// while the menu is open does not show.
void menu_opened(UiScriptContext& ctx) {
    OpenScreen& s = ctx.screen;
    s.set_anchor("Menu", std::min(std::max(s.value("x"), 0.0f), 0.85f), std::min(std::max(s.value("y"), 0.0f), 0.85f));
    const bool in_party = contains_name(ctx.party.members, menu_name(ctx));
    s.set_enabled("Invite", ctx.party.available && !in_party);
    s.set_text("Invite", in_party ? "IN YOUR PARTY" : ctx.party.available ? "ADD TO PARTY" : "NO PARTIES HERE");
}

// The draft is pushed before the line is opened, because line_opened reads it to fill the text and
// the player can go straight on after the name.
void menu_whisper(UiScriptContext& ctx) {
    ctx.commands.push(UiCommand::SetChatDraft{fmt::format("/w {} ", menu_name(ctx))});
    ctx.commands.close_instance(ctx.screen.id);
    ctx.commands.open_screen("ChatLine");
}

// Goes through the typed command, so the check for available parties and its note are the same as
// for "/invite NAME".
void menu_invite(UiScriptContext& ctx) {
    submit(ctx, fmt::format("/invite {}", menu_name(ctx)));
    ctx.commands.close_instance(ctx.screen.id);
}

constexpr UiHandler chat_handlers[] = {{"Talk", talk}};
constexpr UiHandler line_handlers[] = {{"Opened", line_opened}, {"Send", send}, {"Typed", typed}, {"Cycle", cycle}};
constexpr UiHandler menu_handlers[] = {
    {"Opened", menu_opened}, {"Whisper", menu_whisper}, {"Invite", menu_invite}, {"Close", close_this}};

}  // namespace

// The three screens share no state of their own: they work together through the chat state in the
// context and the commands they push, such as the channel and the draft.
void register_ui_chat(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Chat",
        .description = "The last things said, in Line_0 to Line_9 (the newest at the bottom), who says it in the "
                       "channel's colour, what they say much paler; they, and the Box behind them, fade when nothing "
                       "new is said for a while, and show again while the player types. Talk (a click on the chat) "
                       "opens the line to type in. The wheel over it while typing looks further back.",
        .handlers = chat_handlers,
        .per_frame = chat_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "ChatLine",
        .description = "The line the player types (Text): Send (Enter) says it and closes the screen. Typed turns to a "
                       "channel as soon as its command is typed (\"/p \"), and fills in whom /r answers. Cycle (the "
                       "Channel button) goes on to the next channel.",
        .handlers = line_handlers,
        .per_frame = line_step,
    });
    registry.add_ui_script(UiScriptEntry{
        .name = "PlayerMenu",
        .description = "A menu for the player called name, at x, y: Whisper opens the chat line for them, Invite asks "
                       "them into one's party (off where there are none, or they are in it), Close closes it.",
        .handlers = menu_handlers,
    });
}

}  // namespace korvale::content
