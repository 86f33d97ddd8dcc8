/*
 * One lookup finds the descriptor, which supplies both the fallback and the range for whatever the
 * class fields hold.
 */
#include "content/Code/Modules/registered_number.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace korvale::content {

float registered_number(const ClassFields& fields, std::span<const ParamSpec> specs, std::string_view name) {
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const ParamSpec& s) { return s.name == name; });
    assert(spec != specs.end() && spec->kind.tag == FieldKindTag::Number);
    // Reached only where asserts are compiled out; without a descriptor there is no range to clamp
    // to.
    if (spec == specs.end()) return fields.number(name);
    const float fallback = spec->default_value.is_number() ? spec->default_value.as_number() : 0.0f;
    const PropValue* value = fields.find(name);
    float v = value != nullptr && value->is_number() ? value->as_number() : fallback;
    // NaN compares false with both bounds, so the clamp would pass it through.
    if (std::isnan(v)) v = fallback;
    return std::clamp(v, spec->kind.minimum, spec->kind.maximum);
}

}  // namespace korvale::content
