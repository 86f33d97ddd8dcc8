// GLSL to SPIR-V through glslang's C interface.

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include <fmt/format.h>

#include <mutex>
#include <string_view>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu::detail {

namespace {

// glslang keeps process-wide tables; they are made once and kept for the life of the process.
void initialise_glslang_once() {
    static std::once_flag once;
    std::call_once(once, [] { glslang_initialize_process(); });
}

// Trims the compiler's log to its meaningful lines.
std::string tidy_log(const char* a, const char* b) {
    std::string out;
    for (const char* part : {a, b}) {
        if (part == nullptr) continue;
        std::string_view s = part;
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
        if (s.empty()) continue;
        if (!out.empty()) out += '\n';
        out += s;
    }
    return out.empty() ? std::string("the compiler gave no reason") : out;
}

bool is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<std::uint32_t>> compile_glsl(const std::string& text, ShaderStage stage,
                                                const std::string& entry) {
    // The entry name goes into the preamble, so it must be a plain identifier.
    if (!is_identifier(entry)) return Error{fmt::format("'{}' is not an entry point name", entry)};
    initialise_glslang_once();

    const bool vertex = stage == ShaderStage::vertex;
    const std::string preamble = fmt::format("#define {}\n#define KORVALE_ENTRY_{}\n#define {} main\n",
                                             vertex ? "KORVALE_VERTEX" : "KORVALE_FRAGMENT", entry, entry);
    const glslang_input_t input = {
        .language = GLSLANG_SOURCE_GLSL,
        .stage = vertex ? GLSLANG_STAGE_VERTEX : GLSLANG_STAGE_FRAGMENT,
        .client = GLSLANG_CLIENT_VULKAN,
        .client_version = GLSLANG_TARGET_VULKAN_1_3,
        .target_language = GLSLANG_TARGET_SPV,
        .target_language_version = GLSLANG_TARGET_SPV_1_6,
        .code = text.c_str(),
        .default_version = 450,
        .default_profile = GLSLANG_CORE_PROFILE,
        .force_default_version_and_profile = false,
        .forward_compatible = false,
        .messages = GLSLANG_MSG_DEFAULT_BIT,
        .resource = glslang_default_resource(),
    };

    glslang_shader_t* shader = glslang_shader_create(&input);
    if (shader == nullptr) return Error{"the compiler could not start"};
    glslang_shader_set_preamble(shader, preamble.c_str());
    auto done_shader = [&] { glslang_shader_delete(shader); };

    if (!glslang_shader_preprocess(shader, &input) || !glslang_shader_parse(shader, &input)) {
        std::string log =
            tidy_log(glslang_shader_get_info_log(shader), glslang_shader_get_info_debug_log(shader));
        done_shader();
        return Error{std::move(log)};
    }

    glslang_program_t* program = glslang_program_create();
    glslang_program_add_shader(program, shader);
    if (!glslang_program_link(program, GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT)) {
        std::string log =
            tidy_log(glslang_program_get_info_log(program), glslang_program_get_info_debug_log(program));
        glslang_program_delete(program);
        done_shader();
        return Error{std::move(log)};
    }
    glslang_program_SPIRV_generate(program, input.stage);
    std::vector<std::uint32_t> words(glslang_program_SPIRV_get_size(program));
    glslang_program_SPIRV_get(program, words.data());
    const char* messages = glslang_program_SPIRV_get_messages(program);
    std::string warning = messages != nullptr ? messages : "";
    glslang_program_delete(program);
    done_shader();
    if (words.empty()) return Error{warning.empty() ? std::string("no SPIR-V came out") : warning};
    return words;
}

std::vector<PipelineStage> pipeline_stages(const RenderPipelineDesc& desc) {
    std::vector<PipelineStage> stages{{ShaderStage::vertex, desc.vertex_module->impl().get(), &desc.vertex_entry}};
    if (desc.has_fragment) {
        const ShaderModuleImpl* fm = desc.fragment_module != nullptr ? desc.fragment_module->impl().get()
                                                                     : desc.vertex_module->impl().get();
        stages.push_back({ShaderStage::fragment, fm, &desc.fragment_entry});
    }
    return stages;
}

std::string PipelineStage::error(std::string_view text) const {
    return fmt::format("shader {}: {}: {}", module->label, *entry, text);
}

Result<std::vector<std::uint32_t>> compile_pipeline_stage(const PipelineStage& stage, const RenderPipelineDesc& desc,
                                                          const PipelineLayoutImpl& layout) {
    auto words = compile_glsl(stage.module->glsl, stage.stage, *stage.entry);
    if (!words) return Error{stage.error(words.error())};
    if (Status bad = check_shader_interface(words.value(), stage.stage, layout, desc.vertex_buffers); bad.failed())
        return Error{stage.error(bad->text)};
    return words;
}

}  // namespace korvale::gpu::detail

// Debian's glslang-dev leaves out the small library that defines these two start-up hooks, which its
// other static libraries call. The process hook must make the thread-local slot of glslang's pool
// allocator (each compile then installs its own pool there); the thread hook has nothing to do, as
// that slot starts empty on every thread.
namespace glslang {
bool InitializePoolIndex();  // glslang's own, in its MachineIndependent library
bool InitProcess() {
    static const bool ready = InitializePoolIndex();
    return ready;
}
bool InitThread() {
    return true;
}
}  // namespace glslang
