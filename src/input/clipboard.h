#pragma once
// The program's clipboard use: a paste into an interface text field and the copy command.
// Failures are silent: a paste answers none, a copy leaves the clipboard as it was.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::clipboard {

std::optional<std::string> get_text();
void set_text(std::string_view text);

}  // namespace korvale::clipboard
