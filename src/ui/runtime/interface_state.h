#pragma once
// What the interface keeps of the account link, the party and the chat for its scripts, and its
// sound queue.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/client_message.h"

namespace korvale {

// One character of the account.
struct Character {
    std::uint64_t id = 0;
    std::string name;
    std::string look;  // a class name such as "MainCharacter"
    bool operator==(const Character&) const = default;
};

// The account link as the interface sees it, copied in every frame.
struct AccountStatus {
    std::string message;  // the last error or notice; empty when none
    std::optional<std::vector<Character>> characters;  // none until listed
    std::uint64_t most = 0;  // how many characters the account may have
    bool service = false;
    bool by_address = false;
    bool logged_in = false;
    bool busy = false;
    bool browser_waiting = false;
    bool operator==(const AccountStatus&) const = default;
};

struct PartyState {
    // One member as the server tells it (the world's roster keeps its own `PartyMember`).
    struct Member {
        std::string name;
        bool here = false;  // in the same world now
        bool operator==(const Member&) const = default;
    };

    std::vector<Member> members;  // in the server's order
    std::string note;                  // the latest party notice
    std::optional<std::string> invited_by;
    std::uint32_t notes = 0;  // how many notices arrived so far
    bool available = false;   // parties exist on this server
    bool operator==(const PartyState&) const = default;
};

// One line of the chat log.
struct ChatEntry {
    std::string from;  // the speaker; empty for notes
    std::string to;    // the addressee of a whisper the player sent; empty otherwise
    std::string text;
    ChatChannel channel = ChatChannel::Say;

    // Who says it, as the log shows it before the text: "NAME says: ", "NAME yells: ", "[Party] NAME: ",
    // "To NAME: " for a whisper sent, "NAME whispers: " for one received, nothing for a notice, and
    // "NAME: " for the zone and anything else.
    std::string prefix() const;
    std::string full_text() const { return prefix() + text; }
    bool operator==(const ChatEntry&) const = default;
};

struct ChatState {
    static constexpr std::size_t max_lines = 200;

    std::vector<ChatEntry> log;  // oldest first, at most `max_lines`
    std::string reply_to;        // whom "/r " answers
    std::string draft;           // what the next chat line starts with
    std::uint32_t said = 0;      // lines ever added
    bool typing = false;         // the chat line screen is open
    ChatChannel channel = ChatChannel::Say;

    // Drops the oldest line of a full log, notes the sender of an incoming whisper in `reply_to`,
    // appends the line and counts it.
    void add_line(ChatEntry entry);
};

// One entry of the interface's sound queue, which the renderer plays and empties every frame.
struct UiSound {
    enum class Kind : std::uint8_t { hover, press, back, named };
    Kind kind = Kind::named;
    std::string name;  // named sounds only
    float volume = 1.0f;
    bool operator==(const UiSound&) const = default;
};

}  // namespace korvale
