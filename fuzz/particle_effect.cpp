// Particle effect files (*.particles.ron): any text read as the content scan reads it, and the
// texture names taken from what it gives; seeded with the project's own effect files.

#include "fuzz/fuzz.h"
#include "particles/particle_effect.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() { return project_files(".particles.ron"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto effect = korvale::particles::read_effect(korvale::fuzz::text_of({data, size}));
    if (effect) (void)korvale::particles::effect_textures(effect.value());
    return 0;
}
