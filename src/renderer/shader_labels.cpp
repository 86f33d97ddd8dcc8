/*
 * Maps each shader program to a fixed label through a switch over string literals, so the returned
 * views stay valid for the whole run.
 */
#include "renderer/shaders.h"

namespace korvale::renderer {

std::string_view shader_label(ShaderProgram program) {
    switch (program) {
        case ShaderProgram::scene: return "scene.wgsl";
        case ShaderProgram::blit: return "blit.wgsl";
        case ShaderProgram::ui: return "ui.wgsl";
        case ShaderProgram::shadow: return "shadow.wgsl";
        case ShaderProgram::shadow_mask: return "shadow_mask.wgsl";
        case ShaderProgram::shadow_blur: return "shadow_blur.wgsl";
        case ShaderProgram::particles: return "particles.wgsl";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

}  // namespace korvale::renderer
