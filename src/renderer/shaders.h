#pragma once
// The seven shader programs, GLSL 450 texts built into the program from shaders/ with the common
// text (the ordered dither, the colour and shadow quantisers, the fog ramp, the `Globals` block's
// members) in front of each. Entry points follow the GPU layer's rules (gpu.h).

#include <cstdint>
#include <string_view>

namespace korvale::renderer {

enum class ShaderProgram : std::uint8_t { scene, blit, ui, shadow, shadow_mask, shadow_blur, particles };

// The whole text handed to the GPU layer.
std::string_view shader_text(ShaderProgram program);

// The module label: "scene.wgsl" ... "particles.wgsl".
std::string_view shader_label(ShaderProgram program);

}  // namespace korvale::renderer
