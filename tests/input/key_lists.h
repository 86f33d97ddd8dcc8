#pragma once
// Key lists written as a settings file writes them, for the tests of bindings and of the commands that
// change them.

#include "input/bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvale::test_helpers {

// The key list of `text` ("W, Up", "MouseLeft"); every name in it must name a key.
inline KeyList keys(std::string_view text) {
    std::vector<std::string> unknown;
    KeyList list = bindings::parse_key_list(text, unknown);
    EXPECT_TRUE(unknown.empty()) << text;
    return list;
}

}  // namespace korvale::test_helpers
