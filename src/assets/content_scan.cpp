/*
 * Builds the content index in one call and offers small look-ups over entry lists. The scan fills
 * the entry list by walking and sorting, then passes the same index by reference to its helpers,
 * which pick out the entries of one kind and add to the record maps, the entry maps or the
 * problems. Sorting has to come before the helpers, since finding duplicates among images and the
 * order of the problems rest on it. Resolving classes needs the finished class map, so it follows
 * the reading.
 */
#include "assets/content_scan.h"

#include "assets/content_walk.h"
#include "assets/text_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace korvale {

namespace {

// How one read kind's records come out of a file's text; null for a kind without a reader.
template <class Record>
using ReadFn = Result<Record> (*)(std::string_view text);

// Steps 1 to 4 of a read kind: every entry of `kind` in list order is read, parsed and filed under its
// name unless the name is taken. Without a reader the files are not opened and the first path of a
// name is filed.
template <class Record>
void read_kind(ContentIndex& index, ContentKind kind, std::string_view word, ReadFn<Record> read,
               NameMap<Record>& records, EntryMap& paths) {
    for (const ContentEntry& entry : index.entries) {
        if (entry.kind != kind) continue;
        // With no reader `records` stays empty, so here a name counts as taken when `paths` holds
        // it.
        if (read == nullptr) {
            if (paths.count(entry.name) != 0) {
                index.problems.push_back(
                    fmt::format("duplicate {} name '{}' at {}", word, entry.name, entry.path.string()));
            } else {
                paths.emplace(entry.name, entry.path);
            }
            continue;
        }
        // Declared outside the block so that the record outlives the file's text. The error it
        // starts with is never reported: a failed read continues the loop, and any other path
        // assigns the parsed result.
        Result<Record> record = Error{};
        {
            Result<std::string> text = assets::read_text_file(entry.path);
            if (!text.ok()) {
                index.problems.push_back(fmt::format("{}: {}", entry.path.string(), text.error()));
                continue;
            }
            record = read(text.value());
        }  // the text is dropped as soon as it has been parsed
        if (!record.ok()) {
            index.problems.push_back(fmt::format("{}: {}", entry.path.string(), record.error()));
            continue;
        }
        // Checked only after parsing, so a broken file never takes a name. If the first of two
        // files named Truck fails to parse, the second is filed and the parse error is the only
        // problem; if both parse, the second is the duplicate.
        if (records.count(entry.name) != 0) {
            index.problems.push_back(
                fmt::format("duplicate {} name '{}' at {}", word, entry.name, entry.path.string()));
            continue;
        }
        // Both maps are filled together, so a kind with a reader has the same names in each.
        records.emplace(entry.name, std::move(record).value());
        paths.emplace(entry.name, entry.path);
    }
}

// Reports clashes without filing or removing anything: three images of one name give two problems.
// Road.png and Road.kimg clash, as both are images named Road.
void check_image_names(ContentIndex& index, ContentKind kind, std::string_view word) {
    // Entries are sorted by name within a kind, so a name seen before is the previous entry's.
    const std::string* previous = nullptr;
    for (const ContentEntry& entry : index.entries) {
        if (entry.kind != kind) continue;
        if (previous != nullptr && *previous == entry.name) {
            index.problems.push_back(
                fmt::format("duplicate {} name '{}' at {}", word, entry.name, entry.path.string()));
        }
        // The pointer stays valid because the loop adds to `problems` only, never to `entries`.
        previous = &entry.name;
    }
}

// Matches the suffix in any letter case, so Truck.MESH.RON counts. Only the file name's letters
// are folded, the suffix being lower case already; the size check keeps the start of the
// comparison inside the name.
bool is_mesh_description(const std::filesystem::path& path) {
    constexpr std::string_view suffix = ".mesh.ron";
    const std::string name = path.filename().string();
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char s, char c) { return s == ((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c); });
}

// Differs from `read_kind` in testing the name first, against `mesh_entries`, where files without
// a record are listed too. With Truck.glb ahead of Truck.mesh.ron, the description is reported as
// a duplicate and not opened. A description that fails to read or parse claims nothing, so a later
// Truck.glb can still take the name.
void read_meshes(ContentIndex& index, ReadFn<std::shared_ptr<const MeshAsset>> read) {
    for (const ContentEntry& entry : index.entries) {
        if (entry.kind != ContentKind::Mesh) continue;
        // Every kind of mesh file claims its name, so this comes before any reading.
        if (index.mesh_entries.count(entry.name) != 0) {
            index.problems.push_back(
                fmt::format("duplicate mesh name '{}' at {}", entry.name, entry.path.string()));
            continue;
        }
        if (!is_mesh_description(entry.path) || read == nullptr) {
            index.mesh_entries.emplace(entry.name, entry.path);
            continue;
        }
        Result<std::shared_ptr<const MeshAsset>> record = Error{};
        {
            Result<std::string> text = assets::read_text_file(entry.path);
            if (!text.ok()) {
                index.problems.push_back(fmt::format("{}: {}", entry.path.string(), text.error()));
                continue;
            }
            record = read(text.value());
        }
        if (!record.ok()) {
            index.problems.push_back(fmt::format("{}: {}", entry.path.string(), record.error()));
            continue;
        }
        // `meshes` gets parsed descriptions only, so a name in `mesh_entries` may have no record
        // here.
        index.meshes.emplace(entry.name, std::move(record).value());
        index.mesh_entries.emplace(entry.name, entry.path);
    }
}

}  // namespace

ContentIndex assets::scan_content(const std::filesystem::path& content_dir, const ContentReaders& readers,
                                  const ModuleCatalogue& catalogue) {
    ContentIndex index;
    index.content_dir = content_dir;
    walk_content(index, content_dir);
    // The sort is stable, so among files of one kind and name the one walked first stays first and
    // is the first to try for the name.
    sort_entries(index.entries);

    read_kind<ClassAsset>(index, ContentKind::Class, "class", &ClassAsset::read, index.classes,
                          index.class_entries);
    read_kind<Tire>(index, ContentKind::Tire, "tire", &Tire::read, index.tires, index.tire_entries);
    // Readers from `readers` may be null, which sends the kind down the path-only branch; classes
    // and tires bring their own.
    read_kind(index, ContentKind::ParticleEffect, "particle effect", readers.particle_effect,
              index.particle_effects, index.particle_effect_entries);
    read_kind(index, ContentKind::AnimGraph, "animation graph", readers.anim_graph, index.anim_graphs,
              index.anim_graph_entries);
    read_kind(index, ContentKind::BehaviourTree, "behaviour tree", readers.behaviour_tree,
              index.behaviour_trees, index.behaviour_tree_entries);
    read_kind(index, ContentKind::UiScreen, "UI screen", readers.ui_screen, index.ui_screens,
              index.ui_screen_entries);
    check_image_names(index, ContentKind::Image, "image");
    check_image_names(index, ContentKind::FontImage, "font");
    read_meshes(index, readers.mesh);

    // Only the error is kept and the resolved class is dropped. This waits until all classes are
    // read, because each one is resolved against the whole map.
    for (const auto& [name, asset] : index.classes) {
        Result<ResolvedClass> resolved = resolve_class(index.classes, name, catalogue);
        if (!resolved.ok()) index.problems.push_back(resolved.error());
    }
    return index;
}

// The result points into `entries`, so it lasts only as long as the caller leaves that vector
// unchanged.
const ContentEntry* assets::find_entry(const std::vector<ContentEntry>& entries, ContentKind kind,
                                       std::string_view name) {
    for (const ContentEntry& entry : entries) {
        if (entry.kind == kind && entry.name == name) return &entry;
    }
    return nullptr;
}

const ContentEntry* assets::find_map_entry(const std::vector<ContentEntry>& entries, std::string_view name) {
    return find_entry(entries, ContentKind::Map, name);
}

std::unordered_map<std::string, std::filesystem::path> assets::index_entries_of_kind(
    const std::vector<ContentEntry>& entries, ContentKind kind) {
    std::unordered_map<std::string, std::filesystem::path> out;
    for (const ContentEntry& entry : entries) {
        // Overwrites an earlier path of the same name, whereas the scan's own entry maps keep the
        // first one filed.
        if (entry.kind == kind) out.insert_or_assign(entry.name, entry.path);
    }
    return out;
}

std::optional<ContentEntry> assets::next_class_file(std::vector<ContentEntry>::const_iterator& at,
                                                    std::vector<ContentEntry>::const_iterator end) {
    for (; at != end; ++at) {
        // Copies the entry and then steps past it; returning skips the loop's own increment, so
        // without this step the next call would give the same entry again.
        if (at->kind == ContentKind::Class) return *at++;
    }
    return std::nullopt;
}

}  // namespace korvale
