#pragma once
// Parameters of content code: the descriptors it registers and the readers it calls.
//
// Content files configure content code by name. Two families of values exist:
// - class fields, set per module in class files (and per object by map overrides), for modules,
//   AI behaviours and behaviour-tree tasks and conditions. Their descriptor is `ParamSpec`; code
//   reads them through `ClassFields`.
// - number parameters of mesh and terrain generators, editor tools, map scripts and chart painters.
//   Their descriptor is `NumberParam`; code reads them through `Params`, which clamps to the
//   registered range.
//
// Descriptors are made once, while the registry is built, and never change afterwards. None of the
// readers fails: a missing or mistyped value reads as the empty text, 0 or false, and a number
// parameter that its entry never registered reads as 0 whatever a content file sets.

#include "code/prop_value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// How the editor edits a class field. The numbers are shared with the module catalogue's
// descriptors of the built-in modules; `ClassName` is only used there.
enum class FieldKindTag : std::uint8_t {
    Number = 0,  // step, minimum and maximum below
    Choice = 1,  // one of `options`
    Flag = 2,
    SoundName = 3,  // a sound in content/Sounds
    ClassName = 4,  // a class (the driver of a driver slot)
    Keys = 5,       // key names separated by commas
    TireName = 6,
    MeshName = 7,
    GraphName = 8,    // an animation graph
    ClipRef = 9,      // "mesh/clip"
    ObjectName = 10,  // an object placed in the map (a marker, a leader)
    Text = 11,        // free text
    TreeName = 12,    // a behaviour tree
    EffectName = 13,  // a particle effect
    ImageName = 14,   // an image in content/Images
    ScreenName = 15,  // an interface screen
};

// A field kind with its data: `Number` carries step and range, `Choice` its options; the other
// kinds carry nothing (their data fields stay zero and empty).
struct FieldKind {
    FieldKindTag tag = FieldKindTag::Text;
    float step = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::span<const std::string_view> options = {};  // static list of static texts

    static FieldKind number(float step, float minimum, float maximum) {
        return FieldKind{.tag = FieldKindTag::Number, .step = step, .minimum = minimum, .maximum = maximum};
    }
    static FieldKind choice(std::span<const std::string_view> options) {
        return FieldKind{.tag = FieldKindTag::Choice, .options = options};
    }
    static FieldKind of(FieldKindTag tag) { return FieldKind{.tag = tag}; }

    bool operator==(const FieldKind& other) const;
};

// The editor shows a field only while the named sibling field holds one of `values`.
struct ShownWhen {
    std::string_view field = {};
    std::span<const std::string_view> values = {};  // static list of static texts
};

// The descriptor of one class field.
struct ParamSpec {
    std::string description = {};  // the editor's help text
    PropValue default_value = {};  // what a class gets when it doesn't set the field
    FieldKind kind = {};
    std::string_view name = {};  // the field's name in class files; static text
    std::optional<ShownWhen> shown_when = {};
    bool editable = false;  // overrides may set only editable fields

    // A number field; its drag step is max(|default| x 0.01, 0.01).
    static ParamSpec number(std::string_view name, float default_value, float minimum, float maximum,
                            std::string_view description);
    static ParamSpec text(std::string_view name, std::string_view default_text, std::string_view description);
    // A reference to an asset or a placed object of the given kind; the default is the empty text.
    static ParamSpec asset(std::string_view name, FieldKindTag kind, std::string_view description);
    static ParamSpec flag(std::string_view name, bool default_value, std::string_view description);

    // Marks the descriptor editable: `ParamSpec::number(...).editor()`.
    ParamSpec editor() &&;
    ParamSpec editor() const&;
};

// The descriptor of one number parameter. Registered descriptors have minimum <= maximum.
struct NumberParam {
    std::string_view name = {};
    std::string_view description = {};
    float default_value = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// What a generator, tool, map script or chart painter reads its numbers through: its registered
// descriptors and the values set for this use. Both are borrowed for the call.
class Params {
public:
    Params(std::span<const NumberParam> specs, const ParamValues& values) : specs_(specs), values_(&values) {}
    // Descriptors only: every parameter at its default.
    explicit Params(std::span<const NumberParam> specs) : specs_(specs), values_(nullptr) {}

    // The value set for `name`, else its default, clamped to the descriptor's range (NaN stays
    // NaN); 0 when no descriptor has that name, whatever the values hold.
    float get(std::string_view name) const;

    std::span<const NumberParam> specs() const { return specs_; }

private:
    std::span<const NumberParam> specs_ = {};
    const ParamValues* values_;  // may be null: nothing set
};

// The fields of one module of one object's class after resolution, as factories and ticks read
// them. A view: the map is borrowed and must outlive it.
class ClassFields {
public:
    explicit ClassFields(const FieldValues& values) : values_(&values) {}

    // The text of the field trimmed of white space at both ends; empty when the field is missing or
    // is not a text.
    std::string text(std::string_view name) const;
    // A number as it is, a flag as 1 or 0, a text or a missing field as 0.
    float number(std::string_view name) const;
    // `PropValue::flag_or_false` of the field.
    bool flag(std::string_view name) const;
    // The raw value, or nullptr.
    const PropValue* find(std::string_view name) const { return values_->find_value(name); }

    const FieldValues& values() const { return *values_; }

private:
    const FieldValues* values_;
};

namespace code {

// `text` with white space removed from both ends.
std::string_view trim(std::string_view text);

// Walks the pieces of a text split at `separator`, skipping pieces that are empty once trimmed.
// Each call to `next_trimmed_piece` answers the next non-empty trimmed piece, or none at the end.
class Pieces {
public:
    Pieces(std::string_view text, char separator) : rest_(text), separator_(separator) {}

    std::optional<std::string> next_trimmed_piece();

private:
    std::string_view rest_ = {};
    char separator_;
    bool done_ = false;
};

// The next non-empty trimmed piece of `pieces`, or none when they run out.
inline std::optional<std::string> next_trimmed_piece(Pieces& pieces) {
    return pieces.next_trimmed_piece();
}

}  // namespace code
}  // namespace korvale
