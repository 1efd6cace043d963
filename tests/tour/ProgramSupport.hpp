#pragma once

#include "support/ChildProcess.hpp"
#include "support/CompileCaches.hpp"
#include "support/TempFolder.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace program_test {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// How long the program may take to end (or to get somewhere) before it counts as hung. Only a bound on
/// a hang: a run on a machine loaded by the whole suite takes a minute or more (several under a
/// sanitizer), and ctest ends a test at 300 s (three times as long under a sanitizer).
constexpr double hangLimit = 240 * testing_support::sanitizerSlowdown;

/// Whether standard error holds a report of AddressSanitizer, LeakSanitizer or
/// UndefinedBehaviorSanitizer.
inline bool hasSanitizerReport(const std::string& err) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "UndefinedBehaviorSanitizer"}) {
        if (err.find(mark) != std::string::npos) return true;
    }
    return false;
}

/// The program, headless, on the data root of the app folder `app`, with settings of its own under
/// `folder`/config, standard output and error in `folder`/out.txt and err.txt, and `environment`
/// ("NAME=value") added to its environment.
class Program {
public:
    Program(const testing_support::TempFolder& folder, const fs::path& app, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {})
        : folder_(folder.path()),
          process_(command(app, arguments), folder_ / "out.txt", folder_ / "err.txt",
                   withOwnFolders(folder_, environment)) {}

    testing_support::ChildProcess& process() { return process_; }
    std::string out() const { return readText(folder_ / "out.txt"); }
    std::string err() const { return readText(folder_ / "err.txt"); }

private:
    static std::vector<std::string> withOwnFolders(const fs::path& folder, std::vector<std::string> environment) {
        environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        environment.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
        return testing_support::withSharedCompileCaches(folder / "cache", std::move(environment));
    }
    static std::vector<std::string> command(const fs::path& app, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {NIMBREL_SAVER, "-saverAppPath", app.string(), "-headless", "1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    fs::path folder_;
    testing_support::ChildProcess process_;
};

} // namespace program_test
