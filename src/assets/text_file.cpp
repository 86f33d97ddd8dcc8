#include "assets/text_file.h"

#include "assets/assets_local.h"
#include "base/utf8.h"
#include "platform/os/files/read_file.h"

namespace korvale::assets {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    Result<std::string> text = os::read_file(path, max_text_file_bytes);
    if (!text) return text;
    if (!utf8::is_valid(*text)) return Error{"it is not valid UTF-8 text"};
    return text;
}

}  // namespace korvale::assets
