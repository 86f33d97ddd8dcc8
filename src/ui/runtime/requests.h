#pragma once
// What the interface asks of the account service and of the player's party. Screens push them inside
// their commands; they reach the account session and the server unchanged.
//
// A password travels only inside `LogIn` and `Register`: never print or keep an `AccountRequest`.

#include <cstdint>
#include <string>
#include <variant>

namespace korvale {

// One request to the account service; the variants keep the service's order (the index is the kind).
struct AccountRequest {
    struct LogIn {
        std::string name = {};
        std::string password = {};
        bool operator==(const LogIn&) const = default;
    };
    struct Register {
        std::string name = {};
        std::string password = {};
        bool operator==(const Register&) const = default;
    };
    // Log in through the system web browser.
    struct Browser {
        bool operator==(const Browser&) const = default;
    };
    // Stops the work in progress.
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    // Forgets the saved login.
    struct LogOut {
        bool operator==(const LogOut&) const = default;
    };
    struct ListCharacters {
        bool operator==(const ListCharacters&) const = default;
    };
    struct CreateCharacter {
        std::string name = {};
        std::string look = {};
        bool operator==(const CreateCharacter&) const = default;
    };
    struct DeleteCharacter {
        std::int64_t character = 0;
        bool operator==(const DeleteCharacter&) const = default;
    };
    // Asks for a pass to play that character on a server.
    struct Play {
        std::int64_t character = 0;
        bool operator==(const Play&) const = default;
    };

    using Body = std::variant<LogIn, Register, Browser, Cancel, LogOut, ListCharacters, CreateCharacter,
                              DeleteCharacter, Play>;
    Body body = ListCharacters{};

    // Equal when of one kind with equal texts and ids.
    bool operator==(const AccountRequest&) const = default;
};

// What the party screens and the chat line's party commands ask of the server.
struct PartyRequest {
    // Accepts or declines the open invitation.
    struct Accept {
        bool operator==(const Accept&) const = default;
    };
    struct Decline {
        bool operator==(const Decline&) const = default;
    };
    struct Leave {
        bool operator==(const Leave&) const = default;
    };
    struct Invite {
        std::string name = {};  // the player invited
        bool operator==(const Invite&) const = default;
    };

    using Body = std::variant<Accept, Decline, Leave, Invite>;
    Body body = Leave{};

    bool operator==(const PartyRequest&) const = default;
};

}  // namespace korvale
