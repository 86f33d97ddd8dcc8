// The pass's hex text of a play reply. Round trip: decoded bytes written as hex decode to themselves,
// and a decoded pass has half as many bytes as the trimmed text has characters.

#include "account/protocol.h"
#include "fuzz/fuzz.h"

namespace korvale {

std::vector<fuzz::Bytes> fuzz::seeds() {
    return {bytes_of(" 00ff10Ab \n"), bytes_of("abc"), bytes_of(""), bytes_of("0g")};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const std::optional<std::vector<std::uint8_t>> bytes =
        pass::from_hex(fuzz::text_of(std::span(data, size)));
    if (!bytes) return 0;
    fuzz::check(!bytes->empty() && bytes->size() * 2 <= size, "more bytes than digits");
    std::string hex;
    for (const std::uint8_t b : *bytes) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    fuzz::check(pass::from_hex(hex) == bytes, "written hex decodes otherwise");
    return 0;
}
