/*
 * Reads property values and the maps that hold them from the notation reader. The maps nest
 * through one template: ModuleFields reads its values as FieldValues, which read theirs as
 * PropValue. A failure at an inner level fails the outer read, and the half-built map is
 * discarded.
 */
#include "code/prop_value.h"

#include "platform/ron/ron.h"

#include <utility>

namespace korvale {

namespace {

constexpr std::string_view no_variant = "data did not match any variant of untagged enum PropValue";

// {"key": value, ...} into `out`, the later of a repeated key winning; `read_value` reads one value.
template <class Map, class ReadValue>
Result<Map> read_map(ron::Reader& reader, ReadValue read_value) {
    Map out;
    const Status st = reader.read_string_map([&](ron::Reader& r, std::string key) -> Status {
        auto value = read_value(r);
        if (!value.ok()) return value.take_error();
        // Assigns rather than inserts, since a plain insert would keep the first of a repeated
        // key.
        out.insert_or_assign(std::move(key), std::move(value).value());
        return {};
    });
    if (st.failed()) return *st;
    return out;
}

template <class Map>
Status store(Result<Map> got, Map& out) {
    // `out` is touched only on success, and then replaced whole: entries it held before are not
    // merged in.
    if (!got.ok()) return got.take_error();
    out = std::move(got).value();
    return {};
}

}  // namespace

Result<PropValue> PropValue::read(ron::Reader& reader) {
    reader.skip_blanks();
    // Marked after the blanks and before the value is consumed, so the error below points at the
    // value's first character.
    const ron::Mark start = reader.mark();
    Result<ron::Value> value = reader.read_value();
    if (!value.ok()) return value.take_error();
    const ron::Value& v = value.value();
    if (v.kind() == ron::Value::Kind::boolean) return PropValue(v.as_bool());
    // Whole and fractional numbers both end up as a float, so 3 and 3.0 compare equal.
    if (v.is_number()) return PropValue(v.as_f32());
    if (v.kind() == ron::Value::Kind::string) return PropValue(std::string(v.text()));
    return reader.fail_at(start, no_variant);
}

Result<ParamValues> ParamValues::read(ron::Reader& reader) {
    // Reads a number directly instead of through PropValue, so a flag or text fails here rather
    // than being stored.
    return read_map<ParamValues>(reader, [](ron::Reader& r) { return r.read_f32(); });
}

Result<FieldValues> FieldValues::read(ron::Reader& reader) {
    return read_map<FieldValues>(reader, [](ron::Reader& r) { return PropValue::read(r); });
}

Result<ModuleFields> ModuleFields::read(ron::Reader& reader) {
    return read_map<ModuleFields>(reader, [](ron::Reader& r) { return FieldValues::read(r); });
}

Status ParamValues::read_into(ron::Reader& reader, ParamValues& out) {
    return store(read(reader), out);
}
Status FieldValues::read_into(ron::Reader& reader, FieldValues& out) {
    return store(read(reader), out);
}
Status ModuleFields::read_into(ron::Reader& reader, ModuleFields& out) {
    return store(read(reader), out);
}

}  // namespace korvale
