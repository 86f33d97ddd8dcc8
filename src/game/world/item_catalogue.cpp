// Building item classes from resolved class modules, and word lists.

#include "game/world/item_catalogue.h"

#include "assets/class_asset.h"
#include "assets/content_index.h"
#include "assets/module_catalogue.h"
#include "code/params.h"
#include "code/registry.h"
#include "math/saturate.h"

#include <algorithm>

namespace korvale {

namespace {

// A number field as ClassFields reads it; the default when the module lacks the field.
float number_or(const FieldValues& fields, std::string_view name, float fallback) {
    // The fallback stands in only for a field that is absent. One that is present with the value 0
    // stays 0 and is left to the limits the caller sets.
    return fields.find_value(name) == nullptr ? fallback : ClassFields(fields).number(name);
}

// At least `low`; NaN counts as below.
float at_least(float value, float low) {
    // A comparison with NaN is false, so NaN yields `low`. `std::max(value, low)` would let the
    // NaN through.
    return value >= low ? value : low;
}

// The value passes through a float, so whole numbers above 16,777,216 may be rounded before they
// are converted.
std::uint32_t whole_number_or(const FieldValues& fields, std::string_view name, float fallback) {
    return math::saturate_to_u32(number_or(fields, name, fallback));
}

}  // namespace

// Splits on commas and white space alike. Runs of separators make no empty words: "axe,, rope "
// gives "axe" and "rope". Order, case and duplicates are kept.
std::vector<std::string> text::split_list(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        const bool separator =
            c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (!separator) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
        }
    }
    // The last word has no separator after it when the text ends there, so it is added here.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Having an `Item` module is what makes a class an item; without one the result is empty, and the
// catalogue leaves the class out. Numbers out of range are pulled into range without a report.
std::optional<ItemClass> world::item_class_of(std::string_view class_name, const ModuleFields& modules,
                                              const CodeRegistry& registry) {
    const FieldValues* item_fields = modules.find_module("Item");
    if (item_fields == nullptr) return std::nullopt;
    const FieldValues& f = *item_fields;
    const ClassFields fields(f);

    ItemClass item;
    item.name = std::string(class_name);
    item.label = fields.text("label");
    if (item.label.empty()) item.label = item.name;
    item.description = fields.text("description");
    item.icon = fields.text("icon");
    item.icon_frame = fields.text("icon_frame");
    item.fits = text::split_list(fields.text("fits"));
    item.holds = text::split_list(fields.text("holds"));
    item.use = fields.text("use");
    item.view_screen = fields.text("view_screen");
    item.hold_screen = fields.text("hold_screen");
    item.held_mesh = fields.text("held_mesh");
    // The item's own `held_mesh` goes first, and the class's `Mesh` module is the fallback. With
    // neither, the name stays empty.
    if (item.held_mesh.empty()) {
        if (const FieldValues* mesh = modules.find_module("Mesh"))
            item.held_mesh = ClassFields(*mesh).text("mesh");
    }
    for (const auto& [module_name, module_fields] : modules) {
        // Only modules the code registry knows are kept, with their resolved fields; the rest are
        // used just for what is read here.
        if (registry.find_module(module_name) != nullptr) item.modules.emplace(module_name, module_fields);
    }
    // A stack holds at least one, so a class that says 0 gets 1.
    item.stack = std::max<std::uint32_t>(whole_number_or(f, "stack", 1.0f), 1);
    item.weight = at_least(number_or(f, "weight", 0.5f), 0.0f);
    item.slots = std::min(whole_number_or(f, "slots", 0.0f), max_item_slots);
    item.purse = at_least(number_or(f, "purse", 0.0f), 0.0f);
    item.money = at_least(number_or(f, "money", 0.0f), 0.0f);
    item.view_fov = at_least(number_or(f, "view_fov", 0.0f), 0.0f);
    // Unlike its neighbours this number has no lower limit, so a negative height is kept as
    // written.
    item.view_height = number_or(f, "view_height", 1.6f);
    item.view_zoom = at_least(number_or(f, "view_zoom", 1.0f), 1.0f);
    // Held to one or two: 0 becomes 1 and 5 becomes 2.
    item.hands = std::clamp<std::uint32_t>(whole_number_or(f, "hands", 1.0f), 1, 2);
    item.wears = fields.flag("wears");
    item.quick = fields.flag("quick");
    item.consumed = fields.flag("consumed");
    return item;
}

// A class that fails to resolve is reported and skipped, and the others are still built. If a name
// is listed twice, the later result replaces the earlier one.
ItemCatalogue world::build_item_catalogue(std::span<const std::string> scene_object_classes,
                                          const ClassResolver& resolve, const CodeRegistry& registry,
                                          std::vector<std::string>& problems) {
    ItemCatalogue catalogue;
    for (const std::string& name : scene_object_classes) {
        Result<ModuleFields> resolved = resolve(name);
        if (!resolved) {
            problems.push_back(resolved.take_error().text);
            continue;
        }
        if (std::optional<ItemClass> item = item_class_of(name, *resolved, registry)) {
            catalogue.insert_or_assign(name, std::move(*item));
        }
    }
    return catalogue;
}

// Picks the classes rooted in "SceneObject", then leaves the building to the overload above with a
// resolver over this content.
ItemCatalogue world::build_item_catalogue(const ContentIndex& content, const CodeRegistry& registry,
                                          const ModuleCatalogue& modules,
                                          std::vector<std::string>& problems) {
    std::vector<std::string> scene_objects;
    for (const auto& entry : content.classes) {
        // A class whose native kind can't be found gives an empty optional, which doesn't match,
        // so it is left out here without a problem.
        if (assets::class_native(content.classes, entry.first) == std::optional<std::string>("SceneObject")) {
            scene_objects.push_back(entry.first);
        }
    }
    // Captures by reference, which holds because the resolver is used only during the call below.
    const ClassResolver resolve = [&](std::string_view name) -> Result<ModuleFields> {
        Result<ResolvedClass> resolved = assets::resolve_class(content.classes, name, modules);
        if (!resolved) return resolved.take_error();
        return resolved->values();
    };
    return build_item_catalogue(scene_objects, resolve, registry, problems);
}

}  // namespace korvale
