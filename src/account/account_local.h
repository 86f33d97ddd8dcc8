#pragma once
// Helpers shared by the account module's sources.

#include <string_view>

namespace korvale::account {

// The text without white space at either end.
std::string_view trimmed(std::string_view text);

}  // namespace korvale::account
