// The start text of an Inventory module ("Belt, Canteen x2 @quick/1"): any text read into entries and
// put into an inventory with a belt of quickslots, a stacking item and a purse; seeded with entries the
// scene tests use.

#include "fuzz/fuzz.h"
#include "game/world/world.h"

namespace {

korvale::ItemCatalogue make_items() {
    korvale::ItemCatalogue items;
    items["Belt"] =
        korvale::ItemClass{.name = "Belt", .fits = {"belt"}, .slots = 2, .wears = true, .quick = true};
    items["Canteen"] = korvale::ItemClass{.name = "Canteen", .stack = 5};
    items["Purse"] = korvale::ItemClass{.name = "Purse", .purse = 50.0f};
    return items;
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    return {bytes_of("Belt, Canteen x2 @quick/1"), bytes_of("Belt, Canteen xab, Purse"),
            bytes_of("Canteen x4294967295 @belt/0/1, , Belt @belt")};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const korvale::ItemCatalogue items = make_items();
    korvale::Inventory inventory;
    inventory.slots = {korvale::InventorySlot{.name = "belt"}, korvale::InventorySlot{.name = "main_hand"}};
    std::vector<std::string> problems;
    for (const korvale::world::StartEntry& entry :
         korvale::world::read_start_entries(korvale::fuzz::text_of({data, size}), problems)) {
        korvale::fuzz::check(!entry.item.empty() && !entry.text.empty(), "an entry without a class");
        korvale::world::put_start_entry(inventory, items, entry, problems);
    }
    return 0;
}
