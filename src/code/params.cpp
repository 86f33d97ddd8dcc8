/*
 * Builds field descriptors and looks up values by name for content code, with a fallback where a
 * value is missing or has the wrong type. Params::get goes through a descriptor first and then the
 * set values, so defaults and ranges apply there. The ClassFields readers look straight into the
 * resolved map and know no descriptors, so they apply neither. Text is trimmed and split as views
 * into the source, and copied only when handed out.
 */
#include "code/params.h"

#include <algorithm>
#include <cmath>

namespace korvale {

bool FieldKind::operator==(const FieldKind& other) const {
    // Options are compared text by text, so two separate lists with the same contents in the same
    // order are equal.
    return tag == other.tag && step == other.step && minimum == other.minimum && maximum == other.maximum &&
           std::equal(options.begin(), options.end(), other.options.begin(), other.options.end());
}

ParamSpec ParamSpec::number(std::string_view name, float default_value, float minimum, float maximum,
                            std::string_view description) {
    // The floor keeps the step above zero for small or zero defaults: 50 gives 0.5, while 0.2
    // would give 0.002 and is raised to 0.01.
    const float step = std::max(std::fabs(default_value) * 0.01f, 0.01f);
    // The description is copied but the name stays a view, so the text behind it must outlive the
    // descriptor.
    return ParamSpec{.description = std::string(description),
                     .default_value = PropValue(default_value),
                     .kind = FieldKind::number(step, minimum, maximum),
                     .name = name};
}

ParamSpec ParamSpec::text(std::string_view name, std::string_view default_text,
                          std::string_view description) {
    return ParamSpec{.description = std::string(description),
                     .default_value = PropValue(default_text),
                     .kind = FieldKind::of(FieldKindTag::Text),
                     .name = name};
}

// Pass a kind that carries no data: Number or Choice would end up here with a zero range or no
// options.
ParamSpec ParamSpec::asset(std::string_view name, FieldKindTag kind, std::string_view description) {
    return ParamSpec{.description = std::string(description),
                     .default_value = PropValue(std::string()),
                     .kind = FieldKind::of(kind),
                     .name = name};
}

ParamSpec ParamSpec::flag(std::string_view name, bool default_value, std::string_view description) {
    return ParamSpec{.description = std::string(description),
                     .default_value = PropValue(default_value),
                     .kind = FieldKind::of(FieldKindTag::Flag),
                     .name = name};
}

// On a temporary, the flag is set in place and the strings are moved out rather than copied.
ParamSpec ParamSpec::editor() && {
    editable = true;
    return std::move(*this);
}

// On a named descriptor, the change goes into a copy and the original keeps its flag.
ParamSpec ParamSpec::editor() const& {
    ParamSpec copy = *this;
    copy.editable = true;
    return copy;
}

float Params::get(std::string_view name) const {
    for (const NumberParam& spec : specs_) {
        // The first descriptor with the name decides; a later duplicate is never reached.
        if (spec.name != name) continue;
        float value = spec.default_value;
        // The pointer is null when only descriptors were given. The default then passes through
        // the same clamp as a set value: with a range of 0 to 10, a set 12 reads as 10.
        if (values_ != nullptr) {
            const auto it = values_->find(name);
            if (it != values_->end()) value = it->second;
        }
        // Written out rather than std::clamp so that NaN passes through unchanged.
        if (value < spec.minimum) return spec.minimum;
        if (value > spec.maximum) return spec.maximum;
        return value;
    }
    return 0.0f;
}

std::string ClassFields::text(std::string_view name) const {
    const PropValue* value = find(name);
    if (value == nullptr || !value->is_text()) return std::string();
    // The trimmed view points into the map's own string, so the result is copied to stay valid if
    // the map changes.
    return std::string(code::trim(value->as_text()));
}

float ClassFields::number(std::string_view name) const {
    const PropValue* value = find(name);
    if (value == nullptr) return 0.0f;
    switch (value->kind()) {
        case PropValue::Number:
            return value->as_number();
        case PropValue::Bool:
            return value->as_bool() ? 1.0f : 0.0f;
        // Digits in a text are not parsed: "3" reads as 0.
        case PropValue::Text:
            return 0.0f;
    }
    return 0.0f;
}

bool ClassFields::flag(std::string_view name) const {
    return PropValue::flag_or_false(find(name));
}

namespace code {

namespace {
// A fixed set of characters, so the result does not depend on the locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> Pieces::next_trimmed_piece() {
    while (!done_) {
        const std::size_t at = rest_.find(separator_);
        std::string_view piece = rest_;
        if (at == std::string_view::npos) {
            // The last piece leaves `rest_` as it is, so without this flag it would be returned
            // again on each later call.
            done_ = true;
        } else {
            piece = rest_.substr(0, at);
            rest_.remove_prefix(at + 1);
        }
        piece = trim(piece);
        // Blank pieces send the loop round again: "a, ,b" split at a comma gives "a", then "b",
        // then none.
        if (!piece.empty()) return std::string(piece);
    }
    return std::nullopt;
}

}  // namespace code
}  // namespace korvale
