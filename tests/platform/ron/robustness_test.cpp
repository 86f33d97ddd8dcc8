// Bad input never crashes the reader and always gets a "line:column: " text: every truncation of a few
// representative documents and a fixed-seed run of byte mutations, read generically and as typed records.

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ron/ron.h"

namespace korvale::ron {
namespace {

// Both tests pass their texts to check, which runs each one through the generic value reader, the
// typed Map reader and skip_value. Any of the three may fail, provided its text fits error_shape,
// and a value from the generic reader must survive being written and read again. The texts are
// cuts or mutated copies of what documents() returns, the first of which is loaded here and is
// empty if the file cannot be opened. A fatal assertion leaves only check itself, so the loops ask
// HasFatalFailure after each call.
std::string read_fixture(const char* name) {
    const std::string path = std::string(KORVALE_FIXTURES) + "/ron/" + name;
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

struct Placed {
    std::string class_name;
    std::array<float, 3> position{};
    std::array<float, 4> rotation{0, 0, 0, 1};
    Value overrides;
    std::optional<std::string> label;
};

struct MapDoc {
    std::string name;
    std::uint32_t seed = 0;
    float gravity = 0;
    std::vector<Placed> objects;
};

Status read_objects(Reader& r, std::vector<Placed>& out) {
    return r.read_list([&](Reader& rr) -> Status {
        // The entry is appended before its fields are read, so a record that fails halfway stays
        // in out partly filled. The slots below refer into this entry, so nothing may append to
        // out until its record is done.
        Placed& p = out.emplace_back();
        const Field fields[] = {
            {"class", slot(p.class_name), required},
            {"position", slot(p.position)},
            {"rotation", slot(p.rotation)},
            {"overrides", slot(p.overrides)},
            {"label", slot(p.label)},
        };
        return rr.read_record("Placed", fields);
    });
}

Status read_map_doc(std::string_view text) {
    MapDoc m;
    const Field fields[] = {
        {"name", slot(m.name)},
        {"seed", slot(m.seed)},
        {"gravity", slot(m.gravity)},
        {"objects", custom<&read_objects>(m.objects)},
    };
    return read_document(text, "Map", fields);
}

// Line and column start at 1 without leading zeros: "1:10: x" fits, "0:3: x" does not. The dot
// stops at line breaks and regex_match needs the whole text, so a message of several lines fails.
const std::regex error_shape(R"(^[1-9][0-9]*:[1-9][0-9]*: \S.*)");

void check(std::string_view text) {
    Result<Value> v = read_value_document(text);
    if (!v) {
        ASSERT_TRUE(std::regex_match(v.error(), error_shape)) << v.error();
    }
    Status s = read_map_doc(text);
    // A Status that tests true holds an error, the reverse of a Result, where true means a value.
    if (s) {
        ASSERT_TRUE(std::regex_match(s->text, error_shape)) << s->text;
    }
    Reader r(text);
    Status skipped = r.skip_value();
    if (skipped) {
        ASSERT_TRUE(std::regex_match(skipped->text, error_shape)) << skipped->text;
    }
    // Whatever was read writes out and reads back again.
    if (v) {
        ASSERT_TRUE(read_value_document(write_readable(*v)).ok()) << write_readable(*v);
    }
}

std::vector<std::string> documents() {
    return {
        read_fixture("sample_map.ron"),
        "#![enable(implicit_some)]\nProjectSettings(project_name: \"Korvale\", window_width: 0x640,\n"
        "  build: BuildSettings(size: Speed, extra_maps: [\"a\", r#\"b\"#]), cursor_hotspot: (4, 2.5),\n"
        "  code_editor: Custom(\"vim\"), network_sim: (loss: 1e-1), /* c /* d */ */ vsync: false,)",
        "({\r\n    \"fire\": \"K\",\r\n    \"quickslots/0\": \"None, E\",\r\n    \"x\": '\\u{263a}',\r\n})",
        "[1, -2, +3.5e2, 0b11, 0o7, -inf, NaN, \"\\x41\\n\", 'c', (), None, Some([{}]), A(b: C(1))]",
    };
}

TEST(RonRobustness, EveryTruncation) {
    for (const std::string& doc : documents()) {
        ASSERT_FALSE(doc.empty());
        SCOPED_TRACE(doc.substr(0, 40));
        // Both ends count: n = 0 gives the empty text and n = size the whole document. Cuts fall
        // between bytes, so they can split a multi-byte character.
        for (std::size_t n = 0; n <= doc.size(); ++n) {
            check(std::string_view(doc).substr(0, n));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(RonRobustness, FixedSeedMutations) {
    // xorshift64 with a fixed seed: the same run every time.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto next = [&] {
        // The state must never be zero, because the shifts and xors would then yield zero forever.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::string_view interesting = "()[]{}:,\"'\\/*#!r_-+.0x9eE \n\xff\xc3\x80";
    for (const std::string& doc : documents()) {
        SCOPED_TRACE(doc.substr(0, 40));
        for (int round = 0; round < 1500; ++round) {
            std::string m = doc;
            const int edits = 1 + static_cast<int>(next() % 4);
            // An erase can empty the text, and the modulo by m.size() below would then divide by
            // zero.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const std::size_t at = next() % m.size();
                // About half the edits take a syntax character or a byte that breaks UTF-8; the
                // others take the low byte of a fresh draw.
                const char c =
                    (next() & 1) ? interesting[next() % interesting.size()] : static_cast<char>(next());
                switch (next() % 4) {
                    case 0:
                        m[at] = c;
                        break;
                    case 1:
                        m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), c);
                        break;
                    case 2:
                        // The count is clamped at the end of the text: with at two bytes before
                        // the end, a count of 8 removes two.
                        m.erase(at, 1 + next() % 8);
                        break;
                    default:
                        // substr makes its own copy first, so inserting a piece of m into m is
                        // sound.
                        m.insert(at, m.substr(next() % m.size(), 1 + next() % 16));
                        break;
                }
            }
            check(m);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace korvale::ron
