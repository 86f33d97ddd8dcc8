// Baked meshes (.kmesh): any bytes decoded as the mesh loader decodes a file; seeded with files of the
// tests' .kmesh writer, from a bare triangle to one with every section and a skeleton with a clip.

#include "fuzz/fuzz.h"
#include "mesh_asset/mesh_reader.h"
#include "tests/mesh_asset/kmesh_writer.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    using test::KmeshFile;
    KmeshFile bare;
    bare.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    bare.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    bare.colours = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    bare.indices = {0, 1, 2};
    KmeshFile wide = test::full_kmesh();
    wide.index_size = 4;
    wide.normal_size = 2;
    wide.color_size = 4;
    KmeshFile empty;
    return {test::write_kmesh(bare), test::write_kmesh(test::full_kmesh()), test::write_kmesh(wide),
            test::write_kmesh(empty)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvale::mesh_asset::decode_kmesh({data, size});
    return 0;
}
