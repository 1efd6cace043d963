/*
 * Gives tests scoped access to two global resources, files on disk and the log sink. Each object
 * takes its resource in the constructor and gives it back in the destructor, so cleanup also
 * happens when a failed assertion leaves the test early.
 */
#pragma once

#include "platform/foundation/Log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace testfiles {

/// A fresh folder under the test temp directory, removed with the object.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name depends only on the running test, so keep one folder alive per test: a second
        // would empty the first. Parameterized tests have slashes in their names, which would
        // otherwise nest folders.
        std::string name = "nimbrel-";
        if (info) name += std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    /// Writes `text` to a file below the folder, creating its parent folders.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps line ends as given; the temporary stream closes here, before the path
        // is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::filesystem::path path_;
};

/// Captures the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // The sink holds `this`, hence no copies. Nested captures must end in reverse order to
        // restore the right sink.
        previous_ = platform::Log::setSink([this](platform::Log::Channel, const std::string& line) {
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

private:
    platform::Log::Sink previous_;
    std::vector<std::string> lines_;
};

} // namespace testfiles
