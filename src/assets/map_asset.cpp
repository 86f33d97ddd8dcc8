/*
 * Turns the text of a map file into a `MapAsset` by means of field tables. Each record function
 * lists its field names, the members they fill and which are required, and hands the table to the
 * reader; nested records and lists plug in their own functions the same way. Values land directly
 * in the record being built, so an optional field left out keeps what the member held before.
 * Errors travel up as they are until `load` puts the path in front.
 */
#include "assets/map_asset.h"

#include "assets/text_file.h"
#include "platform/ron/ron.h"

namespace korvale {

namespace {

// Three numbers in parentheses: (x, y, z).
Status read_vec3(ron::Reader& r, Vec3& out) {
    // The callback's index picks the component, 0 for x up to 2 for z. A number that fails to read
    // returns before its component is assigned.
    return r.read_tuple(3, [&](ron::Reader& rr, std::size_t i) -> Status {
        Result<float> f = rr.read_f32();
        if (!f.ok()) return f.take_error();
        out[static_cast<int>(i)] = f.value();
        return {};
    });
}

Status read_transform(ron::Reader& r, Transform& out) {
    // Has to come before the read: a transform that gives only `location` keeps the identity's
    // rotation and scale.
    out = Transform::identity();
    const ron::Field fields[] = {
        {"location", ron::custom<&read_vec3>(out.location), ron::required},
        {"rotation", ron::custom<&read_vec3>(out.rotation)},
        {"scale", ron::custom<&read_vec3>(out.scale)},
    };
    return r.read_record("Transform", fields);
}

// With every field required, the zeros a new `Environment` starts with can't pass for values the
// file left out.
Status read_environment(ron::Reader& r, Environment& out) {
    const ron::Field fields[] = {
        {"sun_dir", ron::custom<&read_vec3>(out.sun_dir), ron::required},
        {"sun_color", ron::custom<&read_vec3>(out.sun_color), ron::required},
        {"ambient", ron::custom<&read_vec3>(out.ambient), ron::required},
        {"fog_color", ron::custom<&read_vec3>(out.fog_color), ron::required},
        {"sky_top", ron::custom<&read_vec3>(out.sky_top), ron::required},
        {"fog_start", ron::slot(out.fog_start), ron::required},
        {"fog_end", ron::slot(out.fog_end), ron::required},
    };
    return r.read_record("Environment", fields);
}

Status read_surface(ron::Reader& r, SurfaceType& out) {
    const ron::Field fields[] = {
        {"name", ron::slot(out.name), ron::required},
        {"color", ron::custom<&read_vec3>(out.color), ron::required},
        {"values", ron::custom<&ParamValues::read_into>(out.values)},
    };
    return r.read_record("SurfaceType", fields);
}

// The optional fields are not reset here; they rely on `out` being a new object, which
// `read_records` provides.
Status read_object(ron::Reader& r, MapObject& out) {
    const ron::Field fields[] = {
        {"name", ron::slot(out.name), ron::required},
        {"class", ron::slot(out.class_name), ron::required},
        {"transform", ron::custom<&read_transform>(out.transform), ron::required},
        {"overrides", ron::custom<&ModuleFields::read_into>(out.overrides)},
        {"driver_slot", ron::custom<&FieldValues::read_into>(out.driver_slot)},
        {"driver_fields", ron::custom<&FieldValues::read_into>(out.driver_fields)},
        {"towed_by", ron::slot(out.towed_by)},
        {"rides_in", ron::slot(out.rides_in)},
        {"seat", ron::slot(out.seat)},
    };
    return r.read_record("MapObject", fields);
}

// Taking the element reader as a template argument leaves a plain function of reader and output,
// the form `ron::custom` is given for every other field.
template <class T, Status (*ReadOne)(ron::Reader&, T&)>
Status read_records(ron::Reader& r, std::vector<T>& out) {
    out.clear();
    return r.read_list([&](ron::Reader& rr) -> Status {
        // A new item for each element keeps optional values of one from showing up in the next,
        // such as a `towed_by` set on the first object only.
        T item;
        // Leaves before the append, so a half-read item never enters the list.
        if (Status st = ReadOne(rr, item); st.failed()) return st;
        out.push_back(std::move(item));
        return {};
    });
}

}  // namespace

// The table refers to members of the local `map`, so the map is declared first and filled in
// place. On failure the partly filled map is dropped and only the error is returned.
Result<MapAsset> MapAsset::read(std::string_view text) {
    MapAsset map;
    const ron::Field fields[] = {
        {"description", ron::slot(map.description)},
        {"generator", ron::slot(map.generator), ron::required},
        {"seed", ron::slot(map.seed), ron::required},
        {"terrain_params", ron::custom<&ParamValues::read_into>(map.terrain_params)},
        {"terrain_size", ron::slot(map.terrain_size)},
        {"terrain_mesh", ron::slot(map.terrain_mesh)},
        {"environment", ron::custom<&read_environment>(map.environment), ron::required},
        {"script", ron::slot(map.script)},
        {"script_params", ron::custom<&ParamValues::read_into>(map.script_params)},
        {"screens", ron::slot(map.screens)},
        {"chart", ron::slot(map.chart)},
        {"chart_painter", ron::slot(map.chart_painter)},
        {"chart_params", ron::custom<&ParamValues::read_into>(map.chart_params)},
        {"surfaces", ron::custom<&read_records<SurfaceType, &read_surface>>(map.surfaces)},
        {"objects", ron::custom<&read_records<MapObject, &read_object>>(map.objects)},
    };
    if (Status st = ron::read_document(text, "MapAsset", fields); st.failed()) return *st;
    return map;
}

// Both ways to fail, reading the file and parsing it, get the path added here, because `read` sees
// only text and can't name its source.
Result<MapAsset> MapAsset::load(const std::filesystem::path& path) {
    Result<std::string> text = assets::read_text_file(path);
    if (!text.ok()) return with_context(path.string(), text.take_error());
    Result<MapAsset> map = read(text.value());
    if (!map.ok()) return with_context(path.string(), map.take_error());
    return map;
}

}  // namespace korvale
