// Mesh descriptions (*.mesh.ron): any text read as the reader of that file reads it;
// seeded with the project's own .mesh.ron files.

#include "fuzz/fuzz.h"
#include "mesh_asset/mesh_asset.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() { return project_files(".mesh.ron"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::MeshAsset::read(korvale::fuzz::text_of({data, size}));
    return 0;
}
