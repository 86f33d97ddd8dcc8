#pragma once
// `UiMedia`: the interface's media cache, one per renderer, main thread only.
//
// It maps the content's image and font-image names to their files, loads each on first use and keeps
// the result for its own life: a loaded image or font is shared by reference counting with the draw
// lists and the renderer's texture cache, and a name that failed stays failed (images answer none,
// fonts the built-in `Pixel`) without being read or reported again.
//
// Every problem goes through `report`, which writes "ui: {text}" on standard error the first time that
// exact text comes: "no image '{}' in content/Images", "no font '{}' in content/Fonts; using Pixel",
// a baked image reader's error, "{path}: the image has no pixels" (a zero-size image, which nothing
// can draw and no texture can hold: it is treated as missing), and a font grid error prefixed with the
// image's path. Sidecars that are missing or malformed are not reported: the image has no frames, the
// font takes the `FontInfo` defaults.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/content_index.h"
#include "ui/media/font.h"
#include "ui/media/image.h"

namespace korvale {

class UiMedia {
public:
    using PathMap = std::unordered_map<std::string, std::filesystem::path>;

    // The image and font-image entries of a content scan.
    explicit UiMedia(const std::vector<ContentEntry>& entries);
    UiMedia(PathMap images, PathMap fonts);

    // The image of that name, or none (empty name, not found, unreadable, not baked, no pixels).
    std::shared_ptr<const UiImage> image(std::string_view name);
    // The font of that name; the built-in font for an empty name, "Pixel", or any failure.
    std::shared_ptr<const Font> font(std::string_view name);
    const std::shared_ptr<const Font>& builtin_font() const { return builtin_; }

    // Writes "ui: {text}" on standard error unless that exact text was reported before.
    void report(const std::string& text);
    // Every text reported, in the order first reported.
    const std::vector<std::string>& reported() const { return reported_list_; }

private:
    PathMap image_paths_;
    PathMap font_paths_;
    std::unordered_map<std::string, std::shared_ptr<const UiImage>> images_;  // null: failed
    std::unordered_map<std::string, std::shared_ptr<const Font>> fonts_;
    std::shared_ptr<const Font> builtin_;
    std::set<std::string, std::less<>> reported_;
    std::vector<std::string> reported_list_;
};

}  // namespace korvale
