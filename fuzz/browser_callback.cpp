// The request line a browser sends back to the game's listener: the query's values and the judgement
// of the code. A code that is accepted is 1 to 128 letters and digits, and the line carried it.

#include "account/browser.h"
#include "fuzz/fuzz.h"

namespace korvale {

std::vector<fuzz::Bytes> fuzz::seeds() {
    return {bytes_of("GET /?code=abc123&for=ASK&state=s1 HTTP/1.1"), bytes_of("GET /favicon.ico HTTP/1.1"),
            bytes_of("GET /?for=ASK&code=a-b&state=s1&code=x"), bytes_of("GET /?&&=&code=")};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const std::string_view line = fuzz::text_of(std::span(data, size));
    for (const char* key : {"code", "for", "state"}) {
        if (const std::optional<std::string> value = account::callback_value(line, key))
            fuzz::check(line.find(*value) != std::string_view::npos, "a value the line does not hold");
    }
    if (const std::optional<std::string> code = account::accepted_code(line, "ASK", "s1")) {
        fuzz::check(!code->empty() && code->size() <= 128, "a code of a length not taken");
        fuzz::check(account::callback_value(line, "code") == code, "a code that is not the line's");
    }
    return 0;
}
