#include "platform/os/files/read_file.h"

#include "tests/assets/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace korvale {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One table over every kind of path the reader may be handed: what it answers, and the same answer
// through the string and the byte forms.
TEST(ReadFile, ReadsPlainFilesUpToTheCapAndSaysWhyOtherwise) {
    TempDir tmp;
    const std::string ten = "0123456789";
    tmp.write("ten.bin", ten);
    tmp.write("empty.bin");
    tmp.make_dir("folder");
    fs::create_symlink(tmp.path() / "ten.bin", tmp.path() / "link.bin");
    fs::create_symlink(tmp.path() / "gone.bin", tmp.path() / "dangling.bin");
    fs::create_symlink("/dev/zero", tmp.path() / "zero.wav");
    fs::create_symlink(tmp.path() / "folder", tmp.path() / "folder_link");
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe.kmesh").c_str(), 0600), 0);

    struct Case {
        const char* name;
        const char* file;
        std::size_t cap;
        const char* error;  // nullptr: reads `bytes`
        std::string bytes;
    };
    const Case cases[] = {
        {"a plain file", "ten.bin", 1000, nullptr, ten},
        {"exactly the cap", "ten.bin", 10, nullptr, ten},
        {"one byte over the cap", "ten.bin", 9, "it is larger than 9 bytes", ""},
        {"an empty file", "empty.bin", 0, nullptr, ""},
        {"an empty file, zero cap", "empty.bin", 0, nullptr, ""},
        {"a link to a plain file", "link.bin", 10, nullptr, ten},
        {"a missing file", "nothing.bin", 10, "No such file or directory", ""},
        {"a dangling link", "dangling.bin", 10, "No such file or directory", ""},
        {"a folder", "folder", 10, "Is a directory", ""},
        {"a link to a folder", "folder_link", 10, "Is a directory", ""},
        {"a pipe", "pipe.kmesh", 10, "it is not a plain file", ""},
        {"a link to a device", "zero.wav", 1u << 30, "it is not a plain file", ""},
        {"a missing folder on the way", "nothing/ten.bin", 10, "No such file or directory", ""},
        {"a file used as a folder", "ten.bin/x", 10, "Not a directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.path() / c.file;
        const Result<std::string> text = os::read_file(path, c.cap);
        const Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(path, c.cap);
        if (c.error) {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), c.error);
            ASSERT_FALSE(bytes.ok());
            EXPECT_EQ(bytes.error(), c.error);
        } else {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(*text, c.bytes);
            ASSERT_TRUE(bytes.ok()) << bytes.error();
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
        }
    }
}

// A file the system gives no size for (it says 0) is read to its end all the same, and held to the cap.
TEST(ReadFile, FilesWithoutAKnownSizeAreReadToTheirEndWithinTheCap) {
    const Result<std::string> whole = os::read_file("/proc/self/maps", 1u << 24);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_GT(whole->size(), 100u);
    EXPECT_NE(whole->find('\n'), std::string::npos);

    const Result<std::string> capped = os::read_file("/proc/self/maps", 16);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error(), "it is larger than 16 bytes");
}

TEST(ReadFile, AFileItMayNotReadGivesTheSystemsText) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir tmp;
    const fs::path path = tmp.write("secret.bin", "x");
    fs::permissions(path, fs::perms::none);
    const Result<std::string> text = os::read_file(path, 10);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "Permission denied");
}

// Bytes of every value come back unchanged: no text check, no line-ending change.
TEST(ReadFile, BytesComeBackAsTheyAre) {
    TempDir tmp;
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    all += "\r\n\xff\xfe";
    // Larger than one read's worth, so the loop runs more than once.
    std::string big;
    while (big.size() < 300000) big += all;
    const fs::path path = tmp.write("all.bin", big);
    const Result<std::string> text = os::read_file(path, big.size());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, big);
}

}  // namespace
}  // namespace korvale
