// The media cache: image and font loading by name, with each problem reported once.
#include "ui/media/ui_media.h"

#include "assets/content_scan.h"
#include "assets/paths.h"
#include "assets/text_file.h"

#include <fmt/format.h>

#include <cstdio>

namespace korvale {

UiMedia::UiMedia(const std::vector<ContentEntry>& entries)
    : UiMedia(assets::index_entries_of_kind(entries, ContentKind::Image),
              assets::index_entries_of_kind(entries, ContentKind::FontImage)) {}

UiMedia::UiMedia(PathMap images, PathMap fonts)
    : image_paths_(std::move(images)),
      font_paths_(std::move(fonts)),
      builtin_(std::make_shared<const Font>(Font::pixel())) {}

void UiMedia::report(const std::string& text) {
    if (!reported_.insert(text).second) return;
    reported_list_.push_back(text);
    fmt::print(stderr, "ui: {}\n", text);
}

std::shared_ptr<const UiImage> UiMedia::image(std::string_view name) {
    if (name.empty()) return nullptr;
    const std::string key(name);
    if (auto cached = images_.find(key); cached != images_.end()) return cached->second;
    std::shared_ptr<const UiImage>& slot = images_[key];  // stays null unless the load succeeds
    const auto path = image_paths_.find(key);
    if (path == image_paths_.end()) {
        report(fmt::format("no image '{}' in content/Images", name));
        return nullptr;
    }
    Result<BakedImage> baked = image::read_baked(path->second);
    if (!baked) {
        report(baked.error());
        return nullptr;
    }
    if (baked->width == 0 || baked->height == 0) {
        report(fmt::format("{}: the image has no pixels", path->second.string()));
        return nullptr;
    }
    auto loaded = std::make_shared<UiImage>();
    loaded->image = std::make_shared<const BakedImage>(std::move(*baked));
    if (Result<std::string> text =
            assets::read_text_file(assets::companion_path(path->second, ".image.ron"))) {
        if (Result<ImageInfo> info = image::read_info(*text)) {
            loaded->frame_size = info->frame_size;
            loaded->frames = std::move(info->frames);
        }
    }
    slot = std::move(loaded);
    return slot;
}

std::shared_ptr<const Font> UiMedia::font(std::string_view name) {
    if (name.empty() || name == "Pixel") return builtin_;
    const std::string key(name);
    if (auto cached = fonts_.find(key); cached != fonts_.end()) return cached->second;
    std::shared_ptr<const Font>& slot = fonts_[key];
    slot = builtin_;
    const auto path = font_paths_.find(key);
    if (path == font_paths_.end()) {
        report(fmt::format("no font '{}' in content/Fonts; using Pixel", name));
        return slot;
    }
    Result<BakedImage> baked = image::read_baked(path->second);
    if (!baked) {
        report(baked.error());
        return slot;
    }
    FontInfo info;
    if (Result<std::string> text =
            assets::read_text_file(assets::companion_path(path->second, ".font.ron"))) {
        if (Result<FontInfo> read = font::read_info(*text)) info = *read;
    }
    Result<Font> built = Font::from_grid(std::make_shared<const BakedImage>(std::move(*baked)), info);
    if (!built) {
        report(fmt::format("{}: {}", path->second.string(), built.error()));
        return slot;
    }
    slot = std::make_shared<const Font>(std::move(*built));
    return slot;
}

}  // namespace korvale
