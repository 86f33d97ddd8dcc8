// Image sidecars (*.image.ron): any text read as the image cache reads an image's sidecar; seeded with
// the project's own sidecars and one that gives every key.

#include "fuzz/fuzz.h"
#include "ui/media/image.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> s = project_files(".image.ron");
    s.push_back(bytes_of(R"(ImageInfo(frame_size: (16, 16), frames: {"idle": 0, "walk": 4}))"));
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::image::read_info(korvale::fuzz::text_of({data, size}));
    return 0;
}
