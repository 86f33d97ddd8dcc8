#pragma once
// Interface commands: what scripts and the interface's own input ask of the interface runtime.
//
// Scripts and input never open screens, change settings or talk to the game themselves; they push
// `UiCommand`s, and `UiRuntime::process_commands` carries them out in passes. Commands that concern
// only the interface (screens, the key capture, chat state, interface sounds, the volume it shows) are
// carried out by the runtime; the others become the `GameAction` of the same name with their payload
// moved in unchanged. A command pushed during a pass waits for the next pass; after 64 passes what is
// still queued is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code/values.h"
#include "ui/runtime/game_action.h"

namespace korvale {

// What an instance opened by `OpenScreenFollowing` follows.
enum class KeyedKind : std::uint8_t { name_tag = 0, quest_mark = 1 };

struct UiCommand {
    // Opens the screen unless an instance of it is open.
    struct OpenScreenOnce {
        std::string name;
    };
    // Opens a new instance with these values (at most 48 per screen: the oldest goes first).
    struct OpenScreenWith {
        std::string name;
        Values values;
    };
    // As OpenScreenWith, for the program's own fixed screen names.
    struct OpenScreenNamed {
        std::string_view name;  // static text
        Values values;
    };
    // A keyed instance (a name tag or quest mark), which the limit of 48 does not count.
    struct OpenScreenFollowing {
        std::string name;
        std::optional<KeyedKind> kind;
        std::uint32_t id = 0;
        Values values;
    };
    // Closes the oldest open instance of that name.
    struct CloseScreen {
        std::string name;
    };
    struct CloseInstance {
        std::uint64_t id = 0;
    };
    // Closes the top-most screen that takes input, when it closes on back.
    struct Back {};
    struct EnterWorld {
        std::string map;
    };
    struct Quit {};
    struct Act {
        PlayerRequest request;
    };
    struct MoveItem {
        PlayerAction request;
    };
    // Starts recording a key for slot `slot` of the action `input`.
    struct CaptureKey {
        std::string input;
        std::uint64_t slot = 0;
    };
    struct ResetKeys {};
    struct CopyText {
        std::string text;
    };
    struct JoinServer {
        std::string address;
        std::string player_name;
    };
    struct Account {
        AccountRequest request;
    };
    struct Party {
        PartyRequest request;
    };
    struct Quest {
        std::uint64_t kind = 0;  // 0 take, 1 hand in, 2 give up
        std::string quest;
    };
    struct ChatSay {
        std::string text;
        ChatChannel channel = ChatChannel::Say;
    };
    struct SetChatChannel {
        ChatChannel channel = ChatChannel::Say;
    };
    struct SetChatDraft {
        std::string text;
    };
    // A notice line in the chat log.
    struct ChatNote {
        std::string text;
    };
    struct Download {};
    struct PlaySound {
        std::string sound;
        float volume = 1.0f;
    };
    struct SetVolume {
        float volume = 0.0f;
    };

    // In the interface's order; the index is the command's number.
    using Body = std::variant<OpenScreenOnce, OpenScreenWith, OpenScreenNamed, OpenScreenFollowing, CloseScreen,
                              CloseInstance, Back, EnterWorld, Quit, Act, MoveItem, CaptureKey, ResetKeys, CopyText,
                              JoinServer, Account, Party, Quest, ChatSay, SetChatChannel, SetChatDraft, ChatNote,
                              Download, PlaySound, SetVolume>;
    Body body;

    template <class T>
    UiCommand(T command) : body(std::move(command)) {}
};

// A command list with the pushes scripts use.
struct UiCommands {
    std::vector<UiCommand> list;

    void push(UiCommand command) { list.push_back(std::move(command)); }
    void open_screen(std::string_view name) { push(UiCommand::OpenScreenOnce{std::string(name)}); }
    void back() { push(UiCommand::Back{}); }
    void close_instance(std::uint64_t id) { push(UiCommand::CloseInstance{id}); }
    void close_screen(std::string_view name) { push(UiCommand::CloseScreen{std::string(name)}); }
    void play_sound(std::string_view sound, float volume) {
        push(UiCommand::PlaySound{std::string(sound), volume});
    }
};

}  // namespace korvale
