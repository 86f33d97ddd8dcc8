// Map files (*.map.ron): any text read as the reader of that file reads it;
// seeded with the project's own .map.ron files.

#include "fuzz/fuzz.h"
#include "assets/map_asset.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() { return project_files(".map.ron"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::MapAsset::read(korvale::fuzz::text_of({data, size}));
    return 0;
}
