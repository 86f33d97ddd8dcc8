#pragma once
// The chat's shared pieces: the channels as the chat line shows them, where the chat sits on the
// screen, and the reading of a line the player sends (slash commands, whispers, party commands), which
// the chat line and the player menu both use.

#include <optional>
#include <string_view>
#include <vector>

#include "ui/runtime/runtime.h"

namespace korvale::content::chat {

// The label of the Channel button: "ZONE", "SAY", "YELL", "PARTY", "WHISPER"; empty for notices.
std::string_view channel_label(ChatChannel channel);
Color channel_color(ChatChannel channel);

// The channel a lower-case command word names ("s", "say", "p", "1", ...); none for any other word.
std::optional<ChatChannel> chat_channel_of_word(std::string_view word);

// Whether a record's name equals `name` byte for byte.
template <class Named>
bool contains_name(const std::vector<Named>& records, std::string_view name) {
    for (const Named& r : records)
        if (r.name == name) return true;
    return false;
}

// The height, as a fraction of the screen, at which the chat's blocks are anchored: higher while a
// vehicle's or sand sailer's gauges are on screen.
float chat_height(const Values& bound);

// Pushes the commands of one sent line: a say on the current channel, a channel switch, a whisper or
// reply, a party request, or a notice line saying what was wrong. Never fails.
void submit(UiScriptContext& ctx, std::string_view line);

}  // namespace korvale::content::chat
