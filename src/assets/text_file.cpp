#include "assets/text_file.h"

#include "platform/os/files/read_file.h"

namespace korvale::assets {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    return os::read_file(path, max_text_file_bytes);
}

}  // namespace korvale::assets
