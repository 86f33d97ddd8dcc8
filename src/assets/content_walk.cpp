#include "assets/content_walk.h"

#include "assets/assets_local.h"
#include "base/utf8.h"
#include "platform/os/files/file_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvale::assets {

namespace fs = std::filesystem;

namespace {

struct KindSuffix {
    std::string_view suffix;
    ContentKind kind;
};

// Tested in this order; no suffix of the list ends another, so the order never changes the result.
constexpr std::array<KindSuffix, 19> kind_suffixes{{
    {".class.ron", ContentKind::Class},
    {".map.ron", ContentKind::Map},
    {".particles.ron", ContentKind::ParticleEffect},
    {".tire.ron", ContentKind::Tire},
    {".animgraph.ron", ContentKind::AnimGraph},
    {".bt.ron", ContentKind::BehaviourTree},
    {".ui.ron", ContentKind::UiScreen},
    {".png", ContentKind::Image},
    {".kimg", ContentKind::Image},
    {".mesh.ron", ContentKind::Mesh},
    {".kmesh", ContentKind::Mesh},
    {".obj", ContentKind::Mesh},
    {".glb", ContentKind::Mesh},
    {".fbx", ContentKind::Mesh},
    {".cpp", ContentKind::Code},
    {".wav", ContentKind::Sound},
    {".ogg", ContentKind::Sound},
    {".mp3", ContentKind::Sound},
    {".flac", ContentKind::Sound},
}};

// The record suffixes an asset name drops, tested in this order with exact case.
constexpr std::array<std::string_view, 8> record_suffixes{
    ".class.ron",     ".map.ron", ".tire.ron", ".particles.ron",
    ".animgraph.ron", ".bt.ron",  ".ui.ron",   ".mesh.ron",
};

// The lower case of valid UTF-8 text, as far as it matters for matching ASCII suffixes: A-Z become
// a-z and the Kelvin sign (U+212A) becomes k. Every other character lower-cases to a non-ASCII one,
// whose bytes can match no suffix, so it is kept as it is.
std::string lower_for_suffixes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string file_name_text(const fs::path& path) {
    if (!has_file_name(path)) return {};
    std::string name = path.filename().string();
    if (!utf8::is_valid(name)) return {};
    return name;
}

bool is_skipped(const std::string& raw_name) {
    if (!utf8::is_valid(raw_name)) return false;
    const std::string_view name = raw_name;
    return name.starts_with('.') || name.ends_with(".ao") || name.ends_with(".shine");
}

struct Walk {
    ContentIndex& index;
    // The identity of every folder entered so far. A link to one of them is not followed: that ends a
    // link back into the folders being walked, which would never end, and bounds the walk when many
    // links lead to the same folders (each link level would otherwise multiply it).
    std::set<os::FileIdentity> entered = {};
    bool too_deep_reported = false;
};

// One listed item, kept so the folder's listing can be closed before its sub-folders are walked.
struct Item {
    fs::path path;
    bool is_folder = false;
    bool is_link = false;
};

void walk_folder(Walk& walk, const fs::path& folder, std::size_t depth) {
    walk.index.folders.push_back(folder);
    std::vector<Item> items;
    {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (is_skipped(entry.path().filename().string())) continue;
            std::error_code kind_ec;
            const bool is_folder = entry.is_directory(kind_ec);  // links followed
            items.push_back(Item{entry.path(), is_folder, is_folder && entry.is_symlink(kind_ec)});
        }
    }  // the listing is closed here: one open folder at a time, however deep the tree
    for (Item& item : items) {
        if (!item.is_folder) {
            walk.index.entries.push_back(ContentEntry{
                .path = item.path, .name = asset_name(item.path), .kind = content_file_kind(item.path)});
            continue;
        }
        const std::optional<os::FileIdentity> id = os::file_identity(item.path);
        if (item.is_link && id && walk.entered.count(*id) != 0) continue;
        if (depth + 1 > max_content_folder_depth) {
            if (!walk.too_deep_reported) {
                walk.too_deep_reported = true;
                walk.index.problems.push_back(
                    fmt::format("{}: folders nest more than {} deep here; what lies below is left out",
                                item.path.string(), max_content_folder_depth));
            }
            continue;
        }
        if (id) walk.entered.insert(*id);
        walk_folder(walk, item.path, depth + 1);
    }
}

}  // namespace

void walk_content(ContentIndex& index, const fs::path& folder) {
    Walk walk{.index = index};
    if (const std::optional<os::FileIdentity> id = os::file_identity(folder)) walk.entered.insert(*id);
    walk_folder(walk, folder, 0);
}

ContentKind content_file_kind(const fs::path& path) {
    const std::string lower = lower_for_suffixes(file_name_text(path));
    const std::string_view name = lower;
    for (const KindSuffix& s : kind_suffixes) {
        if (!name.ends_with(s.suffix)) continue;
        if (s.kind == ContentKind::Image) {
            const fs::path parent = path.parent_path();
            const bool in_fonts =
                path.has_parent_path() && has_file_name(parent) && parent.filename() == "Fonts";
            return in_fonts ? ContentKind::FontImage : ContentKind::Image;
        }
        return s.kind;
    }
    return ContentKind::Other;
}

std::string asset_name(const fs::path& path) {
    const std::string raw = has_file_name(path) ? path.filename().string() : std::string();
    if (utf8::is_valid(raw)) {
        const std::string_view name = raw;
        for (const std::string_view suffix : record_suffixes) {
            if (name.ends_with(suffix)) return std::string(name.substr(0, name.size() - suffix.size()));
        }
    }
    // The stem: up to the last "."; the whole name when it has none or only a leading one.
    const std::size_t dot = raw.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? raw : raw.substr(0, dot);
    if (stem.empty() || !utf8::is_valid(stem)) return "?";
    return stem;
}

void sort_entries(std::vector<ContentEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ContentEntry& a, const ContentEntry& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.name < b.name;  // std::string compares bytes as unsigned: byte-string order
    });
}

}  // namespace korvale::assets
