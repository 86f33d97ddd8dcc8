/*
 * Turns a list of sources into baked files held in memory; nothing is written to disk here.
 * read_bake_list parses the RON list and refuses paths that are not plain and relative, which
 * matters because bake_all joins them to the sources folder. bake_all then goes through the
 * outputs in order, loads each source and lets bake_one choose the converter by file ending. A
 * sidecar is passed along unchanged under a name made to match its output. The first error ends
 * the run, and the files baked so far are dropped.
 */
#include "tools/bake/bake.h"

#include "code/registry.h"
#include "platform/os/files/read_file.h"
#include "platform/ron/ron.h"
#include "tools/bake/chart.h"
#include "tools/bake/image.h"
#include "tools/bake/model.h"
#include "tools/bake/sound.h"

#include <fmt/format.h>

namespace korvale::bake {
namespace {

Status read_tool(ron::Reader& r, ToolRun& out) {
    const ron::Field fields[] = {
        {"name", ron::slot(out.name), ron::required},
        {"seed", ron::slot(out.seed)},
        {"params", ron::custom<&ParamValues::read_into>(out.params)},
        {"drop", ron::slot(out.drop)},
    };
    return r.read_record("Tool", fields);
}

Status read_tools(ron::Reader& r, std::vector<ToolRun>& out) {
    return r.read_list([&](ron::Reader& item) -> Status {
        // A new run for each item, so that keys left out keep their defaults and do not inherit
        // the values of the item before.
        ToolRun run;
        // A Status tests true when it carries an error, so this returns early on failure.
        if (Status st = read_tool(item, run)) return st;
        out.push_back(std::move(run));
        return {};
    });
}

// Reads a list of colour pairs, from and to, with three numbers each. The entry ((1, 0, 0), (0, 0,
// 1)) turns red parts blue. Index i picks the side of the pair and k the channel.
Status read_recolour(ron::Reader& r, std::vector<std::array<std::array<float, 3>, 2>>& out) {
    return r.read_list([&](ron::Reader& item) -> Status {
        std::array<std::array<float, 3>, 2> pair{};
        if (Status st = item.read_tuple(2, [&](ron::Reader& side, std::size_t i) -> Status {
                return side.read_tuple(3, [&](ron::Reader& c, std::size_t k) -> Status {
                    Result<float> v = c.read_f32();
                    if (!v) return v.take_error();
                    pair[i][k] = *v;
                    return {};
                });
            }))
            return st;
        out.push_back(pair);
        return {};
    });
}

Status read_output(ron::Reader& r, BakeOutput& out) {
    const ron::Field fields[] = {
        {"path", ron::slot(out.path), ron::required},
        {"source", ron::slot(out.source), ron::required},
        {"sidecar", ron::slot(out.sidecar)},
        {"tools", ron::custom<&read_tools>(out.tools)},
        {"recolour", ron::custom<&read_recolour>(out.recolour)},
    };
    return r.read_record("Output", fields);
}

Status read_outputs(ron::Reader& r, std::vector<BakeOutput>& out) {
    // Whatever the list held before is replaced, not added to.
    out.clear();
    return r.read_list([&](ron::Reader& rr) -> Status {
        BakeOutput item;
        if (Status st = read_output(rr, item)) return st;
        out.push_back(std::move(item));
        return {};
    });
}

bool ends_with(std::string_view text, std::string_view end) {
    // The length is compared first, because the subtraction would wrap around for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A relative path of plain names: no root, no "..", no empty parts.
bool is_plain_relative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The loop also runs when start equals the size, which catches a slash at the end: \"a/\"
    // leaves an empty last part and is refused. For \"a/b\" start goes 0, 2, 4 and the loop ends
    // after two good parts.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The result is a view into the path, so the path must outlive it.
std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The ending of the source picks the converter, and the ending of the output must then fit it.
// Errors carry no file name here; bake_all puts the source in front.
Result<std::vector<std::uint8_t>> bake_one(const BakeOutput& output,
                                           const std::vector<std::uint8_t>& source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    if (ends_with(output.source, ".sound.ron")) {
        if (!ends_with(output.path, ".wav")) return Error{"a sound recipe bakes into a .wav"};
        Result<SoundRecipe> recipe = read_sound_recipe(text);
        if (!recipe) return recipe.take_error();
        return wav_bytes(render_sound(*recipe), recipe->rate);
    }
    if (ends_with(output.source, ".model.ron")) {
        if (!ends_with(output.path, ".kmesh")) return Error{"a model source bakes into a .kmesh"};
        Result<ModelSource> model = read_model_source(text);
        if (!model) return model.take_error();
        for (ModelPart& part : model->parts) {
            for (const auto& [from, to] : output.recolour) {
                // Colours must match exactly. Stopping at the first match keeps a part from being
                // recoloured twice: with a to b and b to c, a part of colour a ends as b.
                if (part.color == from) {
                    part.color = to;
                    break;
                }
            }
        }
        Result<mesh_asset::KmeshFile> file = build_model(*model);
        if (!file) return file.take_error();
        return mesh_asset::write_kmesh(*file);
    }
    if (ends_with(output.source, ".png")) {
        if (!ends_with(output.path, ".kimg")) return Error{"a PNG picture bakes into a .kimg"};
        Result<RgbaImage> image = decode_png(source);
        if (!image) return image.take_error();
        return kimg_bytes(*image);
    }
    // Has to come before the general map case below, which would refuse a .kimg output.
    if (ends_with(output.source, ".map.ron") && ends_with(output.path, ".kimg"))
        return bake_chart(text, output.tools, code::registry());
    if (ends_with(output.source, ".map.ron")) {
        if (!ends_with(output.path, ".map.ron")) return Error{"a map source bakes into a .map.ron or its chart's .kimg"};
        return bake_map(text, output.tools, code::registry());
    }
    return Error{"the source is none of .sound.ron, .model.ron, .png and .map.ron"};
}

}  // namespace

Result<BakeList> read_bake_list(std::string_view text) {
    BakeList list;
    const ron::Field fields[] = {{"outputs", ron::custom<&read_outputs>(list.outputs), ron::required}};
    if (Status st = ron::read_document(text, "Bake", fields)) return *st;
    for (const BakeOutput& output : list.outputs) {
        for (const std::string* path : {&output.path, &output.source, &output.sidecar}) {
            // The pointer tells which field is being checked. Only the sidecar may be empty,
            // meaning there is none; an empty path or source is refused below.
            if (path == &output.sidecar && path->empty()) continue;
            if (!is_plain_relative(*path)) {
                return Error{fmt::format("'{}' is not a relative path of plain names", *path)};
            }
        }
    }
    return list;
}

Result<std::vector<std::uint8_t>> read_source(const std::filesystem::path& path) {
    // Passes a limit of 64 MiB, 64 times 2^20 bytes.
    Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(path, 64u << 20);
    if (!bytes) return Error{fmt::format("{}: {}", path.string(), bytes.error())};
    return bytes;
}

Result<std::vector<BakedFile>> bake_all(const BakeList& list, const std::filesystem::path& sources) {
    std::vector<BakedFile> out;
    for (const BakeOutput& output : list.outputs) {
        Result<std::vector<std::uint8_t>> source = read_source(sources / output.source);
        // Handed on as it is, since read_source has already put the path into the message.
        if (!source) return source.take_error();
        Result<std::vector<std::uint8_t>> baked = bake_one(output, *source);
        if (!baked) return Error{fmt::format("{}: {}", output.source, baked.error())};
        out.push_back({output.path, std::move(*baked)});
        if (!output.sidecar.empty()) {
            Result<std::vector<std::uint8_t>> sidecar = read_source(sources / output.sidecar);
            if (!sidecar) return sidecar.take_error();
            const std::string_view out_name = file_name(output.path);
            const std::string_view side_name = file_name(output.sidecar);
            const std::string folder = output.path.substr(0, output.path.size() - out_name.size());
            // Joins the output's name up to its first dot with the sidecar's name from its first
            // dot on. The output maps/town.kimg with the sidecar raw/old.info.ron gives
            // maps/town.info.ron. The min covers a sidecar without a dot, where substr would throw
            // on npos; it then adds nothing.
            const std::string name =
                std::string(out_name.substr(0, out_name.find('.'))) +
                std::string(side_name.substr(std::min(side_name.find('.'), side_name.size())));
            out.push_back({folder + name, std::move(*sidecar)});
        }
    }
    return out;
}

}  // namespace korvale::bake
