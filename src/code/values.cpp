#include "code/values.h"

namespace korvale {

void NamedValues::set(std::string_view name, float value) {
    const auto it = find(name);
    if (it != end()) {
        it->second = value;
    } else {
        emplace(std::string(name), value);
    }
}

float NamedValues::get(std::string_view name) const {
    const auto it = find(name);
    return it == end() ? 0.0f : it->second;
}

}  // namespace korvale
