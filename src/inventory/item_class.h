#pragma once
// Item records: the item properties of every scene-object class that has the built-in `Item` module,
// by class name, as the item catalogue holds them.
//
// Inventories, wielding, item use and the wielder's modules read these records. The catalogue is
// rebuilt whole each time a map's scene is spawned (game/world/item_catalogue.h builds it) and is
// shared read-only (through a `std::shared_ptr<const ItemCatalogue>`) by every world of the process
// that copies the world; a world that still holds an older catalogue keeps it alive until it is
// rebuilt. An item whose class is not in the catalogue has no `ItemClass`; every reader says what it
// does then.

#include "code/prop_value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// The most slots an item holds. Every new stack of the item gets that many entries, so an unbounded
// count from a class file would allocate without limit; the editor's own bound is the same.
inline constexpr std::uint32_t max_item_slots = 64;

struct ItemClass {
    std::string name = {};         // the class name
    std::string label = {};        // as shown; the class name when the field is empty
    std::string description = {};  // a tooltip line
    std::string icon = {};         // the icon image in slots
    std::string icon_frame =
        {};  // a frame of the icon's sprite grid, a number or a named frame; empty: whole image
    std::vector<std::string> fits =
        {};  // equipment slot names or holder words where it can be worn; empty: not worn
    std::vector<std::string> holds =
        {};                        // what its own slots take (items whose fits names one); empty: anything
    std::string use = {};          // the word sent to its user's modules when it is used
    std::string view_screen = {};  // the interface screen open while it is looked through
    std::string hold_screen = {};  // the interface screen open while it is held out; empty: not held out
    std::string held_mesh = {};  // drawn where its wielder wields it; the class's Mesh module mesh when unset
    ModuleFields modules =
        {};  // the class's content modules with their fields; they tell the wielder's modules how it works
    std::uint32_t stack = 1;   // most of it in one slot, at least 1
    float weight = 0.5f;       // kg each, at least 0
    std::uint32_t slots = 0;   // slots it holds while worn, 0..max_item_slots
    float purse = 0.0f;        // money it holds while worn, at least 0
    float money = 0.0f;        // what each is worth as money, at least 0
    float view_fov = 0.0f;     // degrees; 0: it is not looked through
    float view_height = 1.6f;  // m above its user's origin while looking through it
    float view_zoom = 1.0f;    // how far the mouse wheel zooms in while looking through it, at least 1
    std::uint32_t hands = 1;   // hands it takes held out, 1..2
    bool wears = false;        // what goes in its slots is worn and opens its own slots in turn
    bool quick = false;        // its slots are quickslots while worn
    bool consumed = false;     // one is gone when it is used and a module did something with it

    bool operator==(const ItemClass&) const = default;
};

// Class name -> item properties, ordered by the byte order of the names; look-ups are exact.
class ItemCatalogue : public std::map<std::string, ItemClass, std::less<>> {
public:
    using std::map<std::string, ItemClass, std::less<>>::map;

    // The item's class, or nullptr when the catalogue has none of that exact name.
    const ItemClass* find_item(std::string_view name) const {
        const auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
};

}  // namespace korvale
