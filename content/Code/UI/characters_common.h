#pragma once
// What the character screens share: the two looks, a card's light, the case-blind character search
// and the log-out handler.

#include <string_view>

#include "ui/runtime/runtime.h"

namespace korvale::content {

// The looks a character may have, in this order; they are class names.
inline constexpr std::string_view character_looks[] = {"MainCharacter", "FemaleCharacter"};

// The look to show: the character's when it is one of `character_looks`, else "MainCharacter".
std::string_view character_look(std::string_view look);

// Moves the card's light (screen value "{model}_lit") toward 1 when chosen, else 0, by at most
// dt / 0.18; greys and lights a Model, and fades the label with it.
void light_card(OpenScreen& screen, std::string_view model, std::string_view label, bool chosen, float dt);

// The id of the first listed character whose name equals `name` ignoring ASCII letter case.
std::optional<std::uint64_t> find_character(const AccountStatus& account, std::string_view name);

// Pushes `Account` `LogOut`.
void log_out_pressed(UiScriptContext& ctx);

}  // namespace korvale::content
