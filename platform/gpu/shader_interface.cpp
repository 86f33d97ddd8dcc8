// The interface of a compiled stage, read from its SPIR-V and checked against the pipeline it goes
// into. The driver takes the match for granted; a mismatch found here is an error, not undefined
// behaviour on the GPU. Only resources the stage really uses are checked (as the driver does), so a
// text may declare a binding one stage never touches.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu::detail {

namespace {

// SPIR-V opcodes, decorations and storage classes read below.
enum : std::uint32_t {
    op_entry_point = 15,
    op_function_call = 57,
    op_variable = 59,
    op_image_texel_pointer = 60,
    op_load = 61,
    op_store = 62,
    op_copy_memory = 63,
    op_access_chain = 65,
    op_in_bounds_access_chain = 66,
    op_ptr_access_chain = 67,
    op_array_length = 68,
    op_decorate = 71,
    op_atomic_first = 227,
    op_atomic_last = 242,
    decoration_builtin = 11,
    decoration_location = 30,
    decoration_binding = 33,
    decoration_descriptor_set = 34,
    storage_uniform_constant = 0,
    storage_input = 1,
    storage_uniform = 2,
    storage_buffer = 12,
};

struct Variable {
    std::uint32_t storage = ~0u;
    std::optional<std::uint32_t> set, binding, location;
    bool builtin = false;
    bool used = false;       // reached by a load, store, access chain, call or atomic
    bool interface = false;  // listed by the entry point
};

constexpr std::uint32_t max_ids = 1u << 22;

}  // namespace

Status check_shader_interface(std::span<const std::uint32_t> spirv, ShaderStage stage,
                              const PipelineLayoutImpl& layout,
                              const std::vector<VertexBufferLayout>& vertex_buffers) {
    if (spirv.size() < 5) return Error{"the compiled stage is empty"};
    const std::uint32_t bound = spirv[3];
    if (bound > max_ids) return Error{"the compiled stage names too many ids"};
    std::vector<Variable> vars(bound);
    auto var = [&](std::uint32_t id) -> Variable* { return id < bound ? &vars[id] : nullptr; };
    auto mark_used = [&](std::uint32_t id) {
        if (Variable* v = var(id)) v->used = true;
    };
    for (std::size_t at = 5; at < spirv.size();) {
        const std::uint32_t count = spirv[at] >> 16, op = spirv[at] & 0xFFFF;
        if (count == 0 || count > spirv.size() - at) return Error{"the compiled stage is malformed"};
        const std::span<const std::uint32_t> w = spirv.subspan(at + 1, count - 1);
        at += count;
        if (op == op_decorate && w.size() >= 2) {
            Variable* v = var(w[0]);
            if (v == nullptr) continue;
            if (w[1] == decoration_builtin) v->builtin = true;
            if (w.size() < 3) continue;
            if (w[1] == decoration_location) v->location = w[2];
            if (w[1] == decoration_binding) v->binding = w[2];
            if (w[1] == decoration_descriptor_set) v->set = w[2];
        } else if (op == op_variable && w.size() >= 3) {
            if (Variable* v = var(w[1])) v->storage = w[2];
        } else if (op == op_entry_point && w.size() >= 2) {
            // Execution model, function, the name (a nul-ended string packed in words), then the
            // interface ids.
            std::size_t i = 2;
            while (i < w.size() && (w[i] >> 24) != 0) ++i;
            for (++i; i < w.size(); ++i) {
                if (Variable* v = var(w[i])) v->interface = true;
            }
        } else if (op == op_load || op == op_access_chain || op == op_in_bounds_access_chain ||
                   op == op_ptr_access_chain || op == op_array_length || op == op_image_texel_pointer ||
                   (op >= op_atomic_first && op <= op_atomic_last)) {
            if (w.size() >= 3) mark_used(w[2]);
        } else if (op == op_store || op == op_copy_memory) {
            for (std::size_t i = 0; i < std::min<std::size_t>(w.size(), 2); ++i) mark_used(w[i]);
        } else if (op == op_function_call) {
            for (std::size_t i = 3; i < w.size(); ++i) mark_used(w[i]);
        }
    }
    const char* stage_name = stage == ShaderStage::vertex ? "vertex" : "fragment";
    for (const Variable& v : vars) {
        const bool resource = v.storage == storage_uniform_constant || v.storage == storage_uniform ||
                              v.storage == storage_buffer;
        if (resource && v.used && v.set && v.binding) {
            const BindGroupLayoutEntry* entry = nullptr;
            if (*v.set < layout.groups.size()) {
                for (const BindGroupLayoutEntry& e : layout.groups[*v.set]->entries) {
                    if (e.binding == *v.binding) entry = &e;
                }
            }
            if (entry == nullptr)
                return Error{
                    fmt::format("group {} binding {} is not in the pipeline layout", *v.set, *v.binding)};
            if (!has_all(entry->visibility, stage))
                return Error{fmt::format("group {} binding {} is not visible to the {} stage", *v.set,
                                         *v.binding, stage_name)};
        }
        if (stage == ShaderStage::vertex && v.storage == storage_input && v.interface && !v.builtin &&
            v.location) {
            bool fed = false;
            for (const VertexBufferLayout& b : vertex_buffers) {
                for (const VertexAttribute& a : b.attributes) fed = fed || a.shader_location == *v.location;
            }
            if (!fed) return Error{fmt::format("vertex location {} has no vertex attribute", *v.location)};
        }
    }
    return {};
}

}  // namespace korvale::gpu::detail
