#include "content/Code/content.h"

#include "code/params.h"

#include <cmath>

namespace korvale::content {

float number_param(const Params& params, std::string_view name) {
    const float value = params.get(name);
    if (!std::isnan(value)) return value;
    for (const NumberParam& spec : params.specs()) {
        if (spec.name == name) return spec.default_value;
    }
    return 0.0f;
}

}  // namespace korvale::content
