#pragma once
// Property values: the small value forms content files use to set the editable properties of objects
// and of content code.
//
// - `PropValue` is one untagged field value: a flag, a 32-bit float or a text. A file writes it bare
//   (true, 3, -inf, "Gate") and the reader takes whichever of the three it is, tried in that order.
//   No conversion between the three happens when reading: "3" stays a text.
// - `ParamValues` maps parameter names to numbers (terrain, script and chart parameters, a mesh
//   description's params, a surface type's values).
// - `FieldValues` maps field names to `PropValue`s (the fields of one module, a driver's fields).
// - `ModuleFields` maps module names to `FieldValues` (a class file's modules, a map object's overrides).
//
// The three maps are ordered by key compared as byte strings, so look-ups are exact and case-sensitive
// and iteration runs in byte order ("Mesh" before "mesh"). They take `std::string_view` keys for
// look-ups without a copy. In a file they are written as pair lists in braces with quoted keys:
// {"Mesh": {"variant": 2}}. A key given twice keeps the later value.
//
// Nothing here interprets a value: what a name means is up to the code that later looks it up.
//
// Reading: each `read` starts where a record field's value begins and returns the value or the notation
// reader's "line:column: ..." error, which ends the reading of the whole file (no partial maps). Each
// brace level counts against the reader's nesting limit. In a record's field table a map field is
// plugged in with its `read_into`: `ron::custom<&FieldValues::read_into>(object.driver_fields)`.

#include "base/result.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvale {

namespace ron {
class Reader;
}

class PropValue {
public:
    // The variants, in the order a written value is tried. The enumeration is deliberately a plain one
    // nested in the class, so a variant reads as `PropValue::Number`, which is how the rest of the
    // engine names them; the class supplies the scope.
    enum Kind : std::uint8_t { Bool, Number, Text };

    // A default value is the number 0.
    PropValue() : v_(std::in_place_index<Number>, 0.0f) {}
    PropValue(bool flag) : v_(std::in_place_index<Bool>, flag) {}
    PropValue(float number) : v_(std::in_place_index<Number>, number) {}
    PropValue(std::string text) : v_(std::in_place_index<Text>, std::move(text)) {}
    PropValue(std::string_view text) : v_(std::in_place_index<Text>, std::string(text)) {}
    PropValue(const char* text) : v_(std::in_place_index<Text>, std::string(text)) {}
    // Whole numbers and doubles must say which float they mean (3.0f); without these an int or a
    // double would silently pick the flag constructor or fail to compile with an unclear message.
    PropValue(int) = delete;
    PropValue(double) = delete;

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_bool() const { return kind() == Bool; }
    bool is_number() const { return kind() == Number; }
    bool is_text() const { return kind() == Text; }

    // The held value; asking for another variant than the one held is a programmer error.
    bool as_bool() const {
        assert(is_bool());
        return std::get<Bool>(v_);
    }
    float as_number() const {
        assert(is_number());
        return std::get<Number>(v_);
    }
    const std::string& as_text() const {
        assert(is_text());
        return std::get<Text>(v_);
    }

    // The value read as a flag by code that wants one: a flag unchanged, a number as (number != 0)
    // (so NaN counts as true), a text as false.
    bool as_flag() const {
        switch (kind()) {
            case Bool:
                return std::get<Bool>(v_);
            case Number:
                return std::get<Number>(v_) != 0.0f;
            case Text:
                return false;
        }
        return false;
    }
    // `as_flag` of a value that may be missing (nullptr): a missing value is false.
    static bool flag_or_false(const PropValue* value) { return value != nullptr && value->as_flag(); }

    // Reads one value of any form of the notation and keeps it when it is a flag, a number (whole or
    // not, of any width: converted to the nearest float) or a text. Any other form (a character, list,
    // map, record, option or unit) fails with "data did not match any variant of untagged enum PropValue".
    static Result<PropValue> read(ron::Reader& reader);

    // Same variant and same value (so a NaN number equals no value, itself included).
    bool operator==(const PropValue&) const = default;

private:
    std::variant<bool, float, std::string> v_;
};

// Parameter name -> number.
class ParamValues : public std::map<std::string, float, std::less<>> {
public:
    using std::map<std::string, float, std::less<>>::map;

    // Reads {"name": number, ...}; any value but a number is an error. A repeated key keeps the later
    // value.
    static Result<ParamValues> read(ron::Reader& reader);
    // `read` in the shape a record's field table takes.
    static Status read_into(ron::Reader& reader, ParamValues& out);
};

// Field name -> value.
class FieldValues : public std::map<std::string, PropValue, std::less<>> {
public:
    using std::map<std::string, PropValue, std::less<>>::map;

    // Reads {"field": value, ...}, each value with `PropValue::read`. A repeated key keeps the later
    // value.
    static Result<FieldValues> read(ron::Reader& reader);
    // `read` in the shape a record's field table takes.
    static Status read_into(ron::Reader& reader, FieldValues& out);

    // The value of a field, or nullptr when the map does not hold it.
    const PropValue* find_value(std::string_view name) const {
        const auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
};

// Module name -> that module's fields.
class ModuleFields : public std::map<std::string, FieldValues, std::less<>> {
public:
    using std::map<std::string, FieldValues, std::less<>>::map;

    // Reads {"Module": {"field": value, ...}, ...}. A repeated module's later map replaces the earlier
    // one whole; the two are not merged.
    static Result<ModuleFields> read(ron::Reader& reader);
    // `read` in the shape a record's field table takes.
    static Status read_into(ron::Reader& reader, ModuleFields& out);

    // The fields of a module, or nullptr when the map does not hold it.
    const FieldValues* find_module(std::string_view name) const {
        const auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
};

}  // namespace korvale
