#pragma once
// A class's number field as its registered descriptor allows it: what the class sets (the
// descriptor's default when the field is missing or is not a number), a NaN taking the default,
// clamped to the registered range. Class files and map overrides are outside input, so the
// factories read their numbers through this rather than trusting the editor's limits.

#include "code/params.h"

#include <span>
#include <string_view>

namespace korvale::content {

// The descriptor of `name` must be among `specs` and be a number (asserted).
float registered_number(const ClassFields& fields, std::span<const ParamSpec> specs, std::string_view name);

}  // namespace korvale::content
