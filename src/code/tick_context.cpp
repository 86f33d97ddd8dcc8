#include "code/tick_context.h"

namespace korvale {

ModuleRuntime* TickContext::find_sibling(TypeId id) const {
    if (modules == nullptr) return nullptr;
    for (std::size_t i = 0; i < modules->size(); ++i) {
        if (i == module_index) continue;
        ModuleRuntime* m = (*modules)[i].module.get();
        if (m != nullptr && m->type_id() == id) return m;
    }
    return nullptr;
}

}  // namespace korvale
