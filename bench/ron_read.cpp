// Reading a map-like document: the text notation into typed records and into the generic value tree,
// side by side with nlohmann-json reading the same data as JSON. Each reports bytes processed; after the
// runs the program prints, from this same run, how many times as fast as nlohmann-json's parse the
// generic tree is (documents per second and MB/s), and the bytes each tree holds per value.

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/ron/ron.h"

// Bytes held by the heap while `counting` is on, as the allocator hands them out (malloc's usable
// size, so its rounding is counted). Only the measuring pass turns it on; the timed runs pay one test.
namespace {
bool counting = false;
long long live_bytes = 0;
}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (counting) live_bytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr && counting) live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace korvale;

constexpr int object_count = 15000;

// One override value: a flag, a number or a text, as content files have them.
struct Prop {
    enum class Kind : std::uint8_t { flag, number, text } kind = Kind::number;
    bool flag = false;
    float number = 0;
    std::string text;
};
using Fields = std::map<std::string, Prop>;
using Overrides = std::map<std::string, Fields>;

struct Placed {
    std::string class_name;
    std::string name;
    std::array<float, 3> position{};
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::array<float, 3> scale{1, 1, 1};
    Overrides overrides;
};

struct MapDoc {
    std::string name;
    std::uint32_t seed = 0;
    std::vector<Placed> objects;
};

const char* const classes[] = {"Crate", "Rock", "Buggy", "Palm", "Fence", "Lamp"};

std::string make_ron() {
    std::string s = "Map(\n    name: \"Dunes\",\n    seed: 1234,\n    objects: [\n";
    for (int i = 0; i < object_count; ++i) {
        const float x = static_cast<float>(i % 200) * 1.25f, z = static_cast<float>(i / 200) * -2.5f;
        fmt::format_to(std::back_inserter(s),
                       "        (\n"
                       "            class: \"{}\",\n"
                       "            name: \"object {}\",\n"
                       "            position: ({}, {}, {}),\n"
                       "            rotation: (0.0, 0.70710677, 0.0, 0.70710677),\n"
                       "            scale: (1.0, {}, 1.0),\n"
                       "            overrides: {{\n"
                       "                \"Mesh\": {{\"variant\": {}, \"tint\": \"red\"}},\n"
                       "                \"Body\": {{\"mass\": {}, \"static\": {}}},\n"
                       "            }},\n"
                       "        ),\n",
                       classes[i % 6], i, x, 0.25f * static_cast<float>(i % 7), z,
                       1.0f + static_cast<float>(i % 3) * 0.5f, i % 4, 12.5f + static_cast<float>(i % 10),
                       i % 2 ? "true" : "false");
    }
    s += "    ],\n)\n";
    return s;
}

std::string make_json() {
    std::string s = "{\n    \"name\": \"Dunes\",\n    \"seed\": 1234,\n    \"objects\": [\n";
    for (int i = 0; i < object_count; ++i) {
        const float x = static_cast<float>(i % 200) * 1.25f, z = static_cast<float>(i / 200) * -2.5f;
        fmt::format_to(std::back_inserter(s),
                       "        {{\n"
                       "            \"class\": \"{}\",\n"
                       "            \"name\": \"object {}\",\n"
                       "            \"position\": [{}, {}, {}],\n"
                       "            \"rotation\": [0.0, 0.70710677, 0.0, 0.70710677],\n"
                       "            \"scale\": [1.0, {}, 1.0],\n"
                       "            \"overrides\": {{\n"
                       "                \"Mesh\": {{\"variant\": {}, \"tint\": \"red\"}},\n"
                       "                \"Body\": {{\"mass\": {}, \"static\": {}}}\n"
                       "            }}\n"
                       "        }}{}\n",
                       classes[i % 6], i, x, 0.25f * static_cast<float>(i % 7), z,
                       1.0f + static_cast<float>(i % 3) * 0.5f, i % 4, 12.5f + static_cast<float>(i % 10),
                       i % 2 ? "true" : "false", i + 1 < object_count ? "," : "");
    }
    s += "    ]\n}\n";
    return s;
}

// ---- the notation into typed records ----

Status read_prop(ron::Reader& r, Prop& p) {
    const char c = r.peek_char();
    if (c == '"' || c == 'r') {
        p.kind = Prop::Kind::text;
        return r.read_string(p.text);
    }
    if (r.peek_word("true") || r.peek_word("false")) {
        Result<bool> b = r.read_bool();
        if (!b) return b.take_error();
        p.kind = Prop::Kind::flag;
        p.flag = *b;
        return {};
    }
    Result<float> f = r.read_f32();
    if (!f) return f.take_error();
    p.kind = Prop::Kind::number;
    p.number = *f;
    return {};
}

Status read_fields(ron::Reader& r, Fields& out) {
    return r.read_string_map(
        [&](ron::Reader& rr, std::string key) { return read_prop(rr, out[std::move(key)]); });
}

Status read_overrides(ron::Reader& r, Overrides& out) {
    return r.read_string_map([&](ron::Reader& rr, std::string key) {
        Fields& f = out[std::move(key)];
        f.clear();
        return read_fields(rr, f);
    });
}

Status read_objects(ron::Reader& r, std::vector<Placed>& out) {
    return r.read_list([&](ron::Reader& rr) {
        Placed& p = out.emplace_back();
        const ron::Field fields[] = {
            {"class", ron::slot(p.class_name), ron::required},
            {"name", ron::slot(p.name)},
            {"position", ron::slot(p.position)},
            {"rotation", ron::slot(p.rotation)},
            {"scale", ron::slot(p.scale)},
            {"overrides", ron::custom<&read_overrides>(p.overrides)},
        };
        return rr.read_record("Placed", fields);
    });
}

Result<MapDoc> read_ron(std::string_view text) {
    MapDoc m;
    const ron::Field fields[] = {
        {"name", ron::slot(m.name)},
        {"seed", ron::slot(m.seed)},
        {"objects", ron::custom<&read_objects>(m.objects)},
    };
    if (Status s = ron::read_document(text, "Map", fields); s.failed()) return *s;
    return m;
}

// ---- JSON into the same records, for the second comparison ----

Result<MapDoc> read_json_typed(const std::string& text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error{"bad json"};
    MapDoc m;
    m.name = j.at("name").get<std::string>();
    m.seed = j.at("seed").get<std::uint32_t>();
    for (const auto& o : j.at("objects")) {
        Placed& p = m.objects.emplace_back();
        p.class_name = o.at("class").get<std::string>();
        p.name = o.at("name").get<std::string>();
        for (int i = 0; i < 3; ++i) p.position[i] = o.at("position")[i].get<float>();
        for (int i = 0; i < 4; ++i) p.rotation[i] = o.at("rotation")[i].get<float>();
        for (int i = 0; i < 3; ++i) p.scale[i] = o.at("scale")[i].get<float>();
        for (const auto& [module, fields] : o.at("overrides").items()) {
            Fields& f = p.overrides[module];
            for (const auto& [key, v] : fields.items()) {
                Prop& prop = f[key];
                if (v.is_boolean()) {
                    prop.kind = Prop::Kind::flag;
                    prop.flag = v.get<bool>();
                } else if (v.is_number()) {
                    prop.number = v.get<float>();
                } else {
                    prop.kind = Prop::Kind::text;
                    prop.text = v.get<std::string>();
                }
            }
        }
    }
    return m;
}

const std::string& ron_text() {
    static const std::string text = make_ron();
    return text;
}
const std::string& json_text() {
    static const std::string text = make_json();
    return text;
}

void BM_ron_typed_records(benchmark::State& state) {
    const std::string& text = ron_text();
    for (auto _ : state) {
        Result<MapDoc> m = read_ron(text);
        if (!m) {
            state.SkipWithError(m.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(m->objects.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ron_generic_value(benchmark::State& state) {
    const std::string& text = ron_text();
    for (auto _ : state) {
        Result<ron::Value> v = ron::read_value_document(text);
        if (!v) {
            state.SkipWithError(v.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(&*v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_nlohmann_json_parse(benchmark::State& state) {
    const std::string& text = json_text();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) {
            state.SkipWithError("bad json");
            break;
        }
        benchmark::DoNotOptimize(&j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_nlohmann_json_typed_records(benchmark::State& state) {
    const std::string& text = json_text();
    for (auto _ : state) {
        Result<MapDoc> m = read_json_typed(text);
        if (!m) {
            state.SkipWithError(m.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(m->objects.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ron_typed_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ron_generic_value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_json_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_json_typed_records)->Unit(benchmark::kMillisecond);

// ---- memory per value ----

std::size_t count_values(const ron::Value& v) {
    std::size_t n = 1;
    for (const ron::Value& item : v.items()) n += count_values(item);
    for (const ron::Entry& e : v.entries()) n += count_values(e.key) + count_values(e.value);
    return n;
}

// Object keys count as values, as the notation's map keys and field names do.
std::size_t count_values(const nlohmann::json& j) {
    std::size_t n = 1;
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) n += 1 + count_values(value);
    } else if (j.is_array()) {
        for (const auto& value : j) n += count_values(value);
    }
    return n;
}

struct Footprint {
    std::size_t values = 0;
    double bytes = 0;  // the root and everything it holds on the heap
};

template <class Tree, class Parse>
Footprint measure(Parse parse) {
    counting = true;
    live_bytes = 0;
    Footprint f;
    {
        const Tree tree = parse();
        f.bytes = static_cast<double>(live_bytes) + sizeof(Tree);
        f.values = count_values(tree);
    }
    counting = false;
    return f;
}

// Keeps each run's time per iteration and its bytes per second beside the normal console output.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_None) {}  // plain lines, as the default main prints to a file
    struct Figures {
        double seconds = 0;
        double bytes_per_second = 0;
    };
    std::map<std::string, Figures> runs;

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) {
            const auto rate = r.counters.find("bytes_per_second");
            runs[r.benchmark_name()] = {r.GetAdjustedRealTime(),
                                        rate == r.counters.end() ? 0.0 : double(rate->second)};
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ron_run = reporter.runs.find("BM_ron_generic_value");
    const auto json_run = reporter.runs.find("BM_nlohmann_json_parse");
    if (ron_run != reporter.runs.end() && json_run != reporter.runs.end() && ron_run->second.seconds > 0) {
        fmt::print(
            "generic value tree against nlohmann-json's parse of the same data: {:.2f}x documents per "
            "second, {:.2f}x MB/s ({:.1f} against {:.1f} MB/s)\n",
            json_run->second.seconds / ron_run->second.seconds,
            ron_run->second.bytes_per_second / json_run->second.bytes_per_second,
            ron_run->second.bytes_per_second / 1e6, json_run->second.bytes_per_second / 1e6);
    }
    const Footprint ron_tree = measure<ron::Value>([] { return *ron::read_value_document(ron_text()); });
    const Footprint json_tree =
        measure<nlohmann::json>([] { return nlohmann::json::parse(json_text(), nullptr, false); });
    fmt::print(
        "bytes a value: ron::Value {:.1f} ({} values, {:.1f} MB for {:.1f} MB of text), nlohmann::json "
        "{:.1f} ({} values, {:.1f} MB)\n",
        ron_tree.bytes / double(ron_tree.values), ron_tree.values, ron_tree.bytes / 1e6,
        double(ron_text().size()) / 1e6, json_tree.bytes / double(json_tree.values), json_tree.values,
        json_tree.bytes / 1e6);
    // A wide list of small numbers: the case where per-value overhead shows most.
    std::string wide = "[";
    for (int i = 0; i < 1'000'000; ++i) fmt::format_to(std::back_inserter(wide), "{}, ", i % 100);
    wide += "]";
    const Footprint wide_tree = measure<ron::Value>([&] { return *ron::read_value_document(wide); });
    fmt::print("bytes a value in a list of 1,000,000 small numbers: {:.1f} ({:.1f} times its text)\n",
               wide_tree.bytes / double(wide_tree.values), wide_tree.bytes / double(wide.size()));
    return 0;
}
