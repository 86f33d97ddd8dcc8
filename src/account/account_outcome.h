#pragma once
// The one reply a login worker sends back when an account request ends. Any of its four parts may be
// absent; a reply with none (a cancelled browser login) changes nothing but the in-progress flags.
// A pass and a character list never come together.

#include "ui/runtime/interface_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

// The account's characters and how many it may have.
struct Characters {
    std::vector<Character> list = {};
    std::uint64_t most = 0;
    bool operator==(const Characters&) const = default;
};

// What lets the client into a server for one character.
struct PlayPass {
    std::vector<std::uint8_t> pass = {};  // the connect token
    std::optional<std::string> web = {};  // carried along, not used by this client
    std::int64_t character = 0;
    bool operator==(const PlayPass&) const = default;
};

// A failure with the sentence for the player; `logged_out` when the service said the login no longer
// holds.
struct AccountError {
    std::string text = {};
    bool logged_out = false;
    bool operator==(const AccountError&) const = default;
};

struct AccountOutcome {
    std::optional<std::string> session = {};  // a new bearer token
    std::optional<Characters> characters = {};
    std::optional<PlayPass> pass = {};
    std::optional<AccountError> error = {};
    bool operator==(const AccountOutcome&) const = default;
};

}  // namespace korvale
