#include "input/clipboard.h"

#include "platform/os/os.h"

namespace korvale::clipboard {

std::optional<std::string> get_text() { return os::clipboard_text(); }

void set_text(std::string_view text) { static_cast<void>(os::set_clipboard_text(text)); }

}  // namespace korvale::clipboard
