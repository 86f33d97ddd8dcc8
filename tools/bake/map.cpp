// Baking maps: the source's map and the editor tools' objects.

#include "tools/bake/map.h"

#include "assets/map_asset.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "platform/ron/ron.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvale::bake {

namespace {

ron::Value vec3_value(Vec3 v) {
    ron::Value tuple = ron::Value::tuple();
    tuple.push(ron::Value::number(v.x));
    tuple.push(ron::Value::number(v.y));
    tuple.push(ron::Value::number(v.z));
    return tuple;
}

ron::Value prop_value(const PropValue& value) {
    switch (value.kind()) {
        case PropValue::Bool:
            return ron::Value::boolean(value.as_bool());
        case PropValue::Number:
            return ron::Value::number(value.as_number());
        case PropValue::Text:
            return ron::Value::string(value.as_text());
    }
    return ron::Value::unit();
}

ron::Value fields_value(const FieldValues& fields) {
    ron::Value map = ron::Value::map();
    for (const auto& [name, value] : fields) map.insert(ron::Value::string(name), prop_value(value));
    return map;
}

}  // namespace

ron::Value map_object_value(const MapObject& object) {
    ron::Value out = ron::Value::record();
    out.set("name", ron::Value::string(object.name));
    out.set("class", ron::Value::string(object.class_name));
    ron::Value transform = ron::Value::record();
    transform.set("location", vec3_value(object.transform.location));
    if (object.transform.rotation != Vec3(0.0f)) transform.set("rotation", vec3_value(object.transform.rotation));
    if (object.transform.scale != Vec3(1.0f)) transform.set("scale", vec3_value(object.transform.scale));
    out.set("transform", std::move(transform));
    if (!object.overrides.empty()) {
        ron::Value overrides = ron::Value::map();
        for (const auto& [module, fields] : object.overrides)
            overrides.insert(ron::Value::string(module), fields_value(fields));
        out.set("overrides", std::move(overrides));
    }
    if (!object.driver_slot.empty()) out.set("driver_slot", fields_value(object.driver_slot));
    if (!object.driver_fields.empty()) out.set("driver_fields", fields_value(object.driver_fields));
    if (!object.towed_by.empty()) out.set("towed_by", ron::Value::string(object.towed_by));
    if (!object.rides_in.empty()) out.set("rides_in", ron::Value::string(object.rides_in));
    if (!object.seat.empty()) out.set("seat", ron::Value::string(object.seat));
    return out;
}

Result<BakedMap> build_map(std::string_view source, const std::vector<ToolRun>& runs, const CodeRegistry& registry) {
    Result<MapAsset> map = MapAsset::read(source);
    if (!map) return map.take_error();
    Result<ron::Value> document = ron::read_value_document(source);
    if (!document) return document.take_error();

    const grid::TerrainMeshLoader no_meshes = [](std::string_view name) -> Result<MeshData> {
        return Error{fmt::format("the baker builds no terrain mesh ('{}')", name)};
    };
    grid::Ground ground = grid::Ground::for_map(*map, no_meshes, registry);
    if (ground.message) return Error{*ground.message};

    BakedMap out{.map = std::move(*map), .document = std::move(*document), .ground = {}, .objects = {}};
    out.objects = out.map.objects;
    for (const ToolRun& run : runs) {
        const EditorToolEntry* tool = registry.find_editor_tool(run.name);
        if (tool == nullptr || tool->entry == nullptr) return Error{fmt::format("no editor tool '{}' in the code", run.name)};
        const ToolView view{.ground = &ground, .seed = run.seed};
        std::vector<MapObject> made = tool->entry(view, Params(tool->params, run.params));
        for (const std::string& name : run.drop) {
            const auto dropped =
                std::find_if(made.begin(), made.end(), [&](const MapObject& o) { return o.name == name; });
            if (dropped == made.end()) return Error{fmt::format("'{}' made no '{}' to drop", run.name, name)};
            made.erase(dropped);
        }
        for (MapObject& object : made) {
            out.added.push_back(object);
            out.objects.push_back(std::move(object));
        }
    }
    out.ground = std::make_shared<const grid::Ground>(std::move(ground));
    return out;
}

Result<std::vector<std::uint8_t>> bake_map(std::string_view source, const std::vector<ToolRun>& runs,
                                           const CodeRegistry& registry) {
    Result<BakedMap> baked = build_map(source, runs, registry);
    if (!baked) return baked.take_error();
    ron::Value& document = baked->document;
    const auto objects_of = [&]() -> ron::Value* {
        for (ron::Entry& entry : document.entries()) {
            if (entry.key.text() == "objects") return &entry.value;
        }
        return nullptr;
    };
    if (objects_of() == nullptr) document.set("objects", ron::Value::list());
    ron::Value* objects = objects_of();
    for (const MapObject& object : baked->added) objects->push(map_object_value(object));
    const std::string text = ron::write_readable(document);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace korvale::bake
