#pragma once
// Game actions: what the interface hands to the rest of the program.
//
// Screens and the interface's own input code never change the game or the settings themselves; they
// push interface commands, and the interface runtime turns those that concern the game, the account
// service, the server or the application into `GameAction`s. Every caller of the command processing
// hands the actions on in list order to their consumers, each taking the variants it handles:
//   - the settings code (`input::apply_command`): Act, SetKey, MoveItem, CopyText, SetVolume;
//   - the account session and the client connection: Account, Party, Quest, ChatSay;
//   - the application loop: EnterWorld, Quit and JoinServer; it drops Download.
// A payload moves into its action unchanged. An action lives until its consumer has carried it out or
// dropped it in the same frame.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "inventory/item_request.h"
#include "ui/runtime/ui_press.h"
#include "input/codes.h"
#include "protocol/client_message.h"
#include "ui/runtime/requests.h"

namespace korvale {

// The interface's name for the press an `Act` carries.
using PlayerRequest = UiPress;

struct GameAction {
    // Starts a local game on that map.
    struct EnterWorld {
        std::string map = {};
        bool operator==(const EnterWorld&) const = default;
    };
    // Ends the event loop.
    struct Quit {
        bool operator==(const Quit&) const = default;
    };
    // Counted by the play step as a press of its action.
    struct Act {
        UiPress press = {};
        bool operator==(const Act&) const = default;
    };
    // A reset of every key to the defaults (no action), or a binding of one slot of an action.
    struct SetKey {
        std::optional<std::string> action = {};
        std::uint64_t slot = 0;
        InputCode key = code::none;  // the no-key code empties the slot
        bool operator==(const SetKey&) const = default;
    };
    // Queued as the player's item request, which the client sends to the host.
    struct MoveItem {
        PlayerAction request = items::Use{};
        bool operator==(const MoveItem&) const = default;
    };
    // Placed on the system clipboard.
    struct CopyText {
        std::string text = {};
        bool operator==(const CopyText&) const = default;
    };
    // A join by address, which this program refuses.
    struct JoinServer {
        std::string address = {};
        std::string player_name = {};
        bool operator==(const JoinServer&) const = default;
    };
    struct Download {
        bool operator==(const Download&) const = default;
    };
    // The master volume as the settings screen gives it, normally 0..1.
    struct SetVolume {
        float volume = 0.0f;
        bool operator==(const SetVolume&) const = default;
    };
    struct Account {
        AccountRequest request = {};
        bool operator==(const Account&) const = default;
    };
    struct Party {
        PartyRequest request = {};
        bool operator==(const Party&) const = default;
    };
    struct Quest {
        std::uint64_t kind = 0;  // 0 take, 1 hand in, 2 give up
        std::string quest = {};  // the quest's name
        bool operator==(const Quest&) const = default;
    };
    struct ChatSay {
        std::string text = {};  // a whisper's text begins with the addressee's name
        ChatChannel channel = ChatChannel::Say;
        bool operator==(const ChatSay&) const = default;
    };

    // In the interface's order; the index is the action's kind.
    using Body = std::variant<EnterWorld, Quit, Act, SetKey, MoveItem, CopyText, JoinServer, Download,
                              SetVolume, Account, Party, Quest, ChatSay>;
    Body body = Quit{};

    bool operator==(const GameAction&) const = default;
};

}  // namespace korvale
