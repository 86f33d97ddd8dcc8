#pragma once
// A scratch folder for one test, removed with everything in it when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace korvale::testing {

class TempDir {
public:
    // Named after the running test where there is one; mkdtemp makes the folder and keeps two runs, or
    // two folders of one test, apart.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = "korvale_";
        if (info != nullptr) leaf += std::string(info->test_suite_name()) + "_" + info->name() + "_";
        for (char& c : leaf) {
            if (c == '/') c = '_';  // parameterised tests' names
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (leaf + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no scratch folder could be made from " << pattern;
            return;
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `text` to the file at `rel`, making the folders on the way.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view text = {}) const {
        const std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::filesystem::path make_dir(const std::filesystem::path& rel) const {
        const std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvale::testing
