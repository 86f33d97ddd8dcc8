#pragma once
// Operating-system services outside the window: the clipboard's text, opening a web page in the
// user's browser, and bringing the game's window forward.
//
// The clipboard needs the window system: before the event loop exists it holds nothing and takes
// nothing. Clipboard failures (busy, no text, a conversion failed) are not errors to the caller: a
// read answers none and a write leaves the clipboard as it was.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/window/window.h"

namespace korvale::os {

// The clipboard's text (UTF-8, cut at its first NUL), or none when it holds no text.
std::optional<std::string> clipboard_text();
// Places a text on the clipboard; returns whether it took it.
bool set_clipboard_text(std::string_view text);

// Opens an http or https address in the default browser. The address goes to the system as one
// argument, never through a shell; any other scheme (or an address with control characters or
// blanks) is refused.
Status open_web_page(std::string_view url);

// Raises the window above the others and gives it the focus.
void bring_to_front(window::Window& window);

}  // namespace korvale::os
