// The notation reader: any text read as a generic value, then as a typed record whose table holds every
// kind of slot, a variant with data and custom fields. Round trip: a value that reads, written in the
// readable layout, reads again, and after that writing and reading settle on one text (texts are
// compared, so NaN counts as itself).

#include "fuzz/fuzz.h"
#include "platform/ron/ron.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace korvale {
namespace {

enum class Shape : std::uint8_t { Sphere, Box, Capsule };
constexpr std::string_view shape_variants[] = {"Sphere", "Box", "Capsule"};
constexpr ron::EnumNames shape_names{"Shape", shape_variants};

struct Inner {
    float size = 0.0f;
    std::vector<std::string> tags;
};

struct Everything {
    bool flag = false;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0.0f;
    double f64 = 0.0;
    std::string text;
    std::vector<std::string> texts;
    std::vector<float> floats;
    std::vector<std::uint32_t> counts;
    std::array<float, 2> pair{};
    std::array<float, 3> triple{};
    std::array<float, 4> quad{};
    std::optional<bool> maybe_flag;
    std::optional<std::uint32_t> maybe_count;
    std::optional<float> maybe_float;
    std::optional<std::string> maybe_text;
    ron::Value any;
    Shape shape = Shape::Sphere;
    Inner inner;
    std::vector<std::pair<std::string, char32_t>> named_chars;
};

Status read_inner(ron::Reader& r, Inner& inner) {
    const ron::Field fields[] = {{"size", ron::slot(inner.size), ron::required}, {"tags", ron::slot(inner.tags)}};
    // `Boxed(size: 1)`, `Boxed((size: 1))` with unwrap_variant_newtypes, or a plain record.
    if (r.take_word("Boxed")) return r.read_variant_record("Inner", fields);
    return r.read_record("Inner", fields);
}

Status read_named_chars(ron::Reader& r, std::vector<std::pair<std::string, char32_t>>& out) {
    return r.read_string_map([&](ron::Reader& rr, std::string key) -> Status {
        const Result<char32_t> c = rr.read_char();
        if (!c.ok()) return Error{c.error()};
        out.emplace_back(std::move(key), c.value());
        return {};
    });
}

void read_typed(std::string_view text) {
    Everything e;
    const ron::Field fields[] = {
        {"flag", ron::slot(e.flag)},
        {"u8", ron::slot(e.u8)},
        {"u16", ron::slot(e.u16)},
        {"u32", ron::slot(e.u32)},
        {"u64", ron::slot(e.u64)},
        {"i32", ron::slot(e.i32)},
        {"i64", ron::slot(e.i64)},
        {"f32", ron::slot(e.f32)},
        {"f64", ron::slot(e.f64)},
        {"text", ron::slot(e.text)},
        {"texts", ron::slot(e.texts)},
        {"floats", ron::slot(e.floats)},
        {"counts", ron::slot(e.counts)},
        {"pair", ron::slot(e.pair)},
        {"triple", ron::slot(e.triple)},
        {"quad", ron::slot(e.quad)},
        {"maybe_flag", ron::slot(e.maybe_flag)},
        {"maybe_count", ron::slot(e.maybe_count)},
        {"maybe_float", ron::slot(e.maybe_float)},
        {"maybe_text", ron::slot(e.maybe_text)},
        {"any", ron::slot(e.any)},
        {"shape", ron::slot(e.shape, shape_names)},
        {"inner", ron::custom<&read_inner>(e.inner)},
        {"named_chars", ron::custom<&read_named_chars>(e.named_chars)},
        {"ignored", ron::skip()},
        {"needed", ron::skip(), ron::required},
    };
    (void)ron::read_document(text, "Everything", fields);
}

// The text a value writes, and that text read again. Written once, a value loses what the layout does
// not keep (record names, bytes that are not UTF-8); from then on writing and reading change nothing.
void read_generic(std::string_view text) {
    const Result<ron::Value> first = ron::read_value_document(text);
    if (!first.ok()) return;
    std::string written = ron::write_readable(first.value());
    for (int round = 0; round < 2; ++round) {
        const Result<ron::Value> again = ron::read_value_document(written);
        if (!again.ok()) {
            fuzz::check(false, "a written value does not read back: " + again.error() + "\n" + written);
            return;
        }
        std::string rewritten = ron::write_readable(again.value());
        fuzz::check(round == 0 || rewritten == written, "a value read back writes another text:\n" + written +
                                                            "\n" + rewritten);
        written = std::move(rewritten);
    }
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    std::vector<Bytes> out = fuzz::project_files(".ron");
    ron::Value v = ron::Value::record("Everything");
    v.set("flag", ron::Value::boolean(true));
    v.set("u8", ron::Value::integer(255));
    v.set("i64", ron::Value::integer(-9000000000));
    v.set("u64", ron::Value::unsigned_integer(18446744073709551615u));
    v.set("f32", ron::Value::number(0.25f));
    v.set("f64", ron::Value::number64(1e300));
    v.set("text", ron::Value::string("tab\there \"quoted\" \xc3\xa9"));
    ron::Value texts = ron::Value::list();
    texts.push(ron::Value::string("a"));
    texts.push(ron::Value::string(""));
    v.set("texts", texts);
    ron::Value triple = ron::Value::tuple();
    for (float f : {1.0f, -2.5f, 3e-3f}) triple.push(ron::Value::number(f));
    v.set("triple", triple);
    v.set("maybe_count", ron::Value::some(ron::Value::integer(7)));
    v.set("maybe_text", ron::Value::none());
    ron::Value any = ron::Value::map();
    any.insert(ron::Value::string("key"), ron::Value::character(U'\u00e9'));
    any.insert(ron::Value::integer(3), ron::Value::unit());
    v.set("any", any);
    v.set("shape", ron::Value::word("Box"));
    ron::Value inner = ron::Value::record();
    inner.set("size", ron::Value::number(2.0f));
    v.set("inner", inner);
    ron::Value chars = ron::Value::map();
    chars.insert(ron::Value::string("x"), ron::Value::character(U'x'));
    v.set("named_chars", chars);
    v.set("needed", ron::Value::word("Nearest"));
    out.push_back(bytes_of(ron::write_readable(v)));
    out.push_back(bytes_of("#![enable(unwrap_variant_newtypes, implicit_some)]\n"
                           "Everything(needed: 0x_ff, inner: Boxed(size: 1.e2), maybe_flag: true,\n"
                           "  /* a /* nested */ comment */ text: r#\"raw \"text\"\"#, floats: [inf, -inf, NaN, 0b101],\n"
                           "  pair: (0o17, -0.0), // a line comment\n)\n"));
    return out;
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvale::fuzz::text_of({data, size});
    korvale::read_generic(text);
    korvale::read_typed(text);
    return 0;
}
