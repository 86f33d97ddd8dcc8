#pragma once
// A press that an interface script asks for as if the player had pressed a key: the hitch button of a
// vehicle's heads-up screen, the interact prompt. Scripts queue them in the game's `ui_presses`; the
// play step takes the whole queue at its start and counts each entry as one press of its action.

#include <cstdint>
#include <string>

namespace korvale {

struct UiPress {
    // The five one-shot flags of the controls, then a named control action.
    enum class Kind : std::uint8_t { sit = 0, interact = 1, hitch = 2, seat = 3, take = 4, named = 5 };

    Kind kind = Kind::interact;
    std::string name = {};  // the named action's name; read for `named` only

    bool operator==(const UiPress&) const = default;
};

}  // namespace korvale
