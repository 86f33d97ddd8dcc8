/*
 * Gathers the files a map needs, then folds each hashed one and finally the physics rate into a
 * single running hash. The first failure to load, gather or read returns its error, so a partial
 * hash never gets out. FNV-1a depends on order, so two machines agree only if the gathering yields
 * the same files in the same sequence.
 */
#include "protocol/fingerprint.h"

#include "assets/content_scan.h"
#include "assets/content_walk.h"
#include "assets/map_content.h"
#include "assets/paths.h"
#include "assets/project_settings.h"
#include "assets/text_file.h"
#include "platform/os/files/read_file.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace korvale {

namespace {

namespace fs = std::filesystem;

// Relies on the declaration order of ContentKind: a kind placed after BehaviourTree is left out,
// and one inserted before it joins the hash.
bool is_hashed(ContentKind kind) {
    return static_cast<std::uint8_t>(kind) <= static_cast<std::uint8_t>(ContentKind::BehaviourTree);
}

}  // namespace

Result<std::uint64_t> content_fingerprint(const ContentIndex& content, std::string_view map_name,
                                          const GatherContext& context) {
    const ContentEntry* entry = assets::find_map_entry(content.entries, map_name);
    // Without an entry the load of the file the map would have fails with the system's own words.
    const fs::path map_path =
        entry ? entry->path : content.content_dir / (std::string(map_name) + ".map.ron");
    Result<MapAsset> map = MapAsset::load(map_path);
    if (!map) return map.take_error();

    std::vector<std::string> screens;
    std::vector<std::string> warnings;
    auto needed = assets::gather_map_content(content, map_path, *map, screens, warnings, context);
    if (!needed) return needed.take_error();

    std::uint64_t hash = assets::fnv1a_offset_basis;
    for (const fs::path& path : *needed) {
        if (!is_hashed(assets::content_file_kind(path))) continue;
        std::string text = path.generic_string();
        auto bytes = os::read_file(content.content_dir / path, assets::max_text_file_bytes);
        if (!bytes) return Error{fmt::format("{}: {}", text, bytes.error())};
        // Outside Windows, generic_string leaves backslashes as they are, so they are replaced
        // here.
        std::replace(text.begin(), text.end(), '\\', '/');
        assets::fnv1a_str(hash, text);
        std::string& body = *bytes;
        // Every carriage return goes, not just those before a newline: "a\r\nb" and "a\nb" hash
        // alike.
        body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
        assets::fnv1a_str(hash, body);
    }

    const ProjectSettingsLoad settings =
        ProjectSettings::load_from(assets::project_file_path(content.content_dir, "project.ron"));
    const std::uint32_t rate = settings.settings.physics_rate;
    // Shifts fix the byte order whatever the machine: 300 gives 2C 01 00 00.
    const char rate_bytes[4] = {static_cast<char>(rate & 0xFF), static_cast<char>((rate >> 8) & 0xFF),
                                static_cast<char>((rate >> 16) & 0xFF),
                                static_cast<char>((rate >> 24) & 0xFF)};
    // The explicit length keeps zero bytes, which would otherwise end the string early.
    assets::fnv1a_str(hash, std::string_view(rate_bytes, 4));
    return hash;
}

Result<std::uint64_t> content_fingerprint(const ContentIndex& content, std::string_view map_name) {
    return content_fingerprint(content, map_name, GatherContext{});
}

}  // namespace korvale
