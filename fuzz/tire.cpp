// Tire files (*.tire.ron): any text read as the reader of that file reads it;
// seeded with the project's own .tire.ron files.

#include "fuzz/fuzz.h"
#include "assets/tire.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() { return project_files(".tire.ron"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::Tire::read(korvale::fuzz::text_of({data, size}));
    return 0;
}
