#include "platform/os/files/executable.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvale {
namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::optional<std::filesystem::path> exe = os::executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "test_platform_os_files");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(*exe, ec));
}

}  // namespace
}  // namespace korvale
