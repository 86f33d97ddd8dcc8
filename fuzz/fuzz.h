#pragma once
// The frame of the coverage-guided fuzz harnesses (libFuzzer, with the address and undefined-behaviour
// sanitizers). Each reader of outside input has one harness here, so that it keeps holding against
// hostile bytes as it changes.
//
// Adding a harness
// ----------------
// 1. Write fuzz/<name>.cpp; it becomes the program fuzz_<name>. It defines two functions:
//
//        extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
//        std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds();
//
//    The first hands the bytes to the reader and returns 0. A reader may refuse anything; what it must
//    never do is crash, read out of bounds, overflow, hang or allocate without bound. Where the reader
//    has a writer, check the round trip with `fuzz::check`: what was read, written and read again is
//    the same (compare the written bytes or texts where floats could be NaN).
//    The second gives a few small valid inputs, made by the project's own writers or taken from the
//    project's own files (`fuzz::project_files`); fuzzing starts from them. Never copy files from
//    elsewhere.
// 2. Write fuzz/<name>.cmake setting KORVALE_FUZZ_DEPS to the modules the harness includes (as a
//    module.cmake names its DEPS); it may add KORVALE_FUZZ_SOURCES (writers kept in tests/, say). A
//    harness whose inputs are whole files sets KORVALE_FUZZ_INPUTS to "files": its inputs may then be
//    up to `file_input_bytes` long (see `max_input_bytes`). A fuzz/<name>.dict beside it, in libFuzzer's
//    dictionary form, gives words that mutations put into inputs (keys, variant names, edge numbers).
// 3. `bash scripts/fuzz 10` builds every harness in build/fuzz and runs each for 10 seconds; CI runs
//    each for 20. A crash leaves its input in build/fuzz/crashes/; `build/fuzz/fuzz/fuzz_<name> FILE`
//    runs that input again. Mend the reader and add the input's case to the reader's tests in tests/.
//
// Every harness is started once with "-write_seeds=DIR" first (fuzz.cpp writes seeds() there and
// exits); any other arguments are libFuzzer's own, and "-max_len=N" among them overrides
// `max_input_bytes`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Defined by each harness: its seed inputs.
std::vector<Bytes> seeds();

// The longest input of a harness whose inputs are files: the largest project file it is seeded with.
inline constexpr std::size_t file_input_bytes = 64 * 1024;

// The longest input libFuzzer makes for this harness (its -max_len, unless the command line gives
// one): `file_input_bytes` for a harness of files, else 0, which leaves it to libFuzzer (the largest
// seed, and at least 4096 bytes). fuzz/CMakeLists.txt defines it for each harness from its .cmake.
extern const std::size_t max_input_bytes;

// A broken property of a reader: prints "fuzz: {what}" on standard error and aborts, which libFuzzer
// reports as a crash and keeps the input of.
void check(bool holds, std::string_view what);

Bytes bytes_of(std::string_view text);
// A seed of a harness that picks its reader by its first byte: `tag`, then `body`.
Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> body);
inline std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The files of the source tree's content/, content-src/ and tests/fixtures/ folders (and project.ron)
// whose names end in `suffix` ("project.ron", ".class.ron"), each at most `file_input_bytes`, in path
// order.
std::vector<Bytes> project_files(std::string_view suffix);

// The frames of a harness that plays an input as a run of frames: each frame is a count byte, then that
// many items, each a little-endian u16 length and its bytes (a length past the end is cut to what is
// left). At most `max_frames` frames; a frame the input ends inside is kept with the items it has.
using Frame = std::vector<std::span<const std::uint8_t>>;
std::vector<Frame> frames_of(std::span<const std::uint8_t> input, std::size_t max_frames);

}  // namespace korvale::fuzz
