#include "platform/os/os.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

TEST(OpenWebPage, RefusesWhatIsNotAWebAddress) {
    struct Case {
        const char* url;
        const char* error;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "only http and https addresses are opened"},
        {"--help", "only http and https addresses are opened"},
        {"javascript:alert(1)", "only http and https addresses are opened"},
        {"", "only http and https addresses are opened"},
        {"https://example.com/a b", "the address holds blanks or control characters"},
        {"http://example.com/\n--x", "the address holds blanks or control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Status s = os::open_web_page(c.url);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->text, c.error);
    }
}

TEST(Clipboard, EmptyWithoutTheWindowSystem) {
    EXPECT_EQ(os::clipboard_text(), std::nullopt);
    EXPECT_FALSE(os::set_clipboard_text("x"));
}

}  // namespace
}  // namespace korvale
