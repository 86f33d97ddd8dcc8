// Project settings (project.ron): any text read as the reader of that file reads it;
// seeded with the project's own project.ron files.

#include "fuzz/fuzz.h"
#include "assets/project_settings.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() { return project_files("project.ron"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::ProjectSettings::read(korvale::fuzz::text_of({data, size}));
    return 0;
}
