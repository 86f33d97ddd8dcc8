#include "assets/text_file.h"

#include "assets/assets_local.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace korvale::assets {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_text(int err) {
    return std::generic_category().message(err);
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);  // follows links
    if (std::filesystem::is_directory(status)) return Error{system_text(EISDIR)};
    // A pipe would block the read for good and a device (a link to /dev/zero) would never end it:
    // only plain files are read. A missing file goes on to fopen for the system's own text.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return Error{"it is not a plain file"};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Error{system_text(errno != 0 ? errno : EIO)};
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return Error{system_text(errno != 0 ? errno : EIO)};
    if (!is_valid_utf8(text)) return Error{"it is not valid UTF-8 text"};
    return text;
}

}  // namespace korvale::assets
