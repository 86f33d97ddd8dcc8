#include "assets/paths.h"

#include "assets/assets_local.h"
#include "base/utf8.h"
#include "platform/os/files/executable.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace korvale::assets {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);  // follows links
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

// The components of a path, without the empty one a trailing separator leaves.
std::vector<fs::path> components_of(const fs::path& p) {
    std::vector<fs::path> parts;
    for (const fs::path& part : p) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace

bool has_file_name(const fs::path& path) {
    if (!path.has_filename()) return false;
    const fs::path name = path.filename();
    return name != "." && name != "..";
}

std::optional<fs::path> development_content_dir() {
#ifdef KORVALE_DEVELOPMENT_CONTENT_DIR
    return fs::path(KORVALE_DEVELOPMENT_CONTENT_DIR);
#else
    return std::nullopt;
#endif
}

ContentSearch process_content_search() {
    return ContentSearch{
        .executable = os::executable_path(),
        .working_dir = {},
        .development = development_content_dir(),
    };
}

fs::path find_content_dir(const ContentSearch& search) {
    if (search.executable && search.executable->has_parent_path()) {
        const fs::path dir = search.executable->parent_path();
        if (is_folder(dir / "content") && is_file(dir / "build.ron")) return dir / "content";
    }
    const fs::path local = search.working_dir / "content";
    if (is_folder(local) || !search.development) {
        std::error_code ec;
        fs::path full = fs::absolute(local, ec);
        if (ec || full.empty()) return local;
        return full;
    }
    return *search.development;
}

fs::path find_content_dir() {
    return find_content_dir(process_content_search());
}

fs::path project_file_path(const fs::path& content_dir, std::string_view file_name) {
    fs::path dir = content_dir;
    if (!dir.has_filename() && dir.has_relative_path())
        dir = dir.parent_path();                               // "a/content/" is "a/content"
    if (!dir.has_relative_path()) return fs::path(file_name);  // empty, or only a drive or root
    return dir.parent_path() / file_name;
}

fs::path companion_path(const fs::path& file, std::string_view suffix) {
    const bool named = has_file_name(file);
    std::string name = named ? file.filename().string() : std::string();
    if (!utf8::is_valid(name)) name.clear();
    name.resize(std::min(name.size(), name.find('.')));
    name.append(suffix);
    if (!named) return file / name;
    fs::path result = file;
    result.replace_filename(name);
    return result;
}

Result<std::vector<fs::path>> relative_to_content(const std::set<fs::path>& files,
                                                  const fs::path& content_dir) {
    const std::vector<fs::path> base = components_of(content_dir);
    std::vector<fs::path> out;
    out.reserve(files.size());
    for (const fs::path& file : files) {
        const std::vector<fs::path> parts = components_of(file);
        const bool inside =
            parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin());
        if (!inside) return Error{fmt::format("{} is outside the content folder", file.string())};
        fs::path rest;
        for (std::size_t i = base.size(); i < parts.size(); ++i) rest /= parts[i];
        out.push_back(std::move(rest));
    }
    return out;
}

void fnv1a_str(std::uint64_t& state, std::string_view bytes) {
    for (const char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= fnv1a_prime;
    }
    state *= fnv1a_prime;  // the closing zero byte: state ^ 0 is the state itself
}

}  // namespace korvale::assets
