// A kept character's part as the character store hands it over: any text parsed as JSON and read as
// every part shape; what reads is written, read and written again to the same text.

#include "fuzz/fuzz.h"
#include "game/keep/keep.h"

namespace {

template <class Read, class Write>
void round_trip(const nlohmann::json& value, Read read, Write write) {
    auto first = read(value);
    if (!first.ok()) return;
    const std::string text = korvale::keep::write_json(write(*first));
    korvale::Result<nlohmann::json> again = korvale::keep::parse_json(text);
    korvale::fuzz::check(again.ok(), "a written part does not parse");
    auto second = read(*again);
    korvale::fuzz::check(second.ok(), "a written part does not read");
    korvale::fuzz::check(korvale::keep::write_json(write(*second)) == text, "a part reads back differently");
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    return {bytes_of(R"({"worn":{"back":{"count":1,"holds":{"1":{"count":2,"item":"Canteen"}},"item":"Pack","money":2.5}},"aside":[["Rope",1]]})"),
            bytes_of(R"({"done":{"Intro":{"last":-7,"times":2}},"exp":40,"on":{"Water":{"goals":{"wells":2},"needs":{"wells":3},"stage":"Going"}}})"),
            bytes_of(R"({"at":[3,0,4.5],"map":"Dunes","yaw":0.1})"), bytes_of(R"({"left":0.5})"),
            bytes_of(R"({"loaded":{"Rifle":5}})"), bytes_of(R"(["Canteen", 2])")};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    Result<nlohmann::json> value = keep::parse_json(fuzz::text_of({data, size}));
    if (!value.ok()) return 0;
    round_trip(*value, keep::read_stack, keep::stack_json);
    round_trip(*value, keep::read_inventory, keep::inventory_json);
    round_trip(*value, keep::read_progress, keep::progress_json);
    round_trip(*value, keep::read_quest_book, keep::quest_book_json);
    round_trip(*value, keep::read_done_quest, keep::done_quest_json);
    round_trip(*value, keep::read_place, keep::place_json);
    round_trip(*value, keep::read_health, keep::health_json);
    round_trip(*value, keep::read_shooter, keep::shooter_json);
    return 0;
}
