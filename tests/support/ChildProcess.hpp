#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

/// How many times longer a program built with a sanitizer takes for the same work: time limits that
/// stand for "promptly" scale by it, since the sanitized run is there to find memory faults, not to
/// time the program (AddressSanitizer also scans the whole heap for leaks when the program exits).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double sanitizerSlowdown = 3.0;
#else
constexpr double sanitizerSlowdown = 1.0;
#endif

/// A program run as a child process, with its standard output and error in files, in this process's
/// environment with `environment` ("NAME=value") added (an entry given here wins).
///
/// Unless `environment` names XDG_CONFIG_HOME, the child gets a settings folder of its own, made empty
/// for the run and removed once the child has ended: what one run stores (the tour's choices, the
/// options it copies) never reaches another, while the caches every test shares (XDG_CACHE_HOME, the
/// driver's shader cache) stay shared. A child that cannot have one is not started.
class ChildProcess {
public:
    /// How the child ended.
    struct End {
        bool exited = false;  // by `exit`; otherwise by a signal
        int status = -1;      // the exit status
        int signal = 0;       // the signal that ended it
        bool hung = false;    // still running at the time limit: killed with SIGKILL
        double seconds = 0;   // from the start
    };

    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                 const std::filesystem::path& err, std::vector<std::string> environment = {})
        : start_(std::chrono::steady_clock::now()) {
        if (!names(environment, "XDG_CONFIG_HOME")) {
            std::string folder = (std::filesystem::temp_directory_path() / "nimbrel-config-XXXXXX").string();
            if (!::mkdtemp(folder.data())) return;
            ownConfig_ = folder;
            environment.push_back("XDG_CONFIG_HOME=" + folder);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        // An entry of this process's environment with a name given here is left out rather than put after
        // it: a shell takes the last of two entries of one name, where a C program takes the first.
        for (char** entry = environ; *entry; ++entry)
            if (!names(environment, std::string(*entry, std::strcspn(*entry, "=")))) envp.push_back(*entry);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (running()) wait(0);
        std::error_code error;
        if (!ownConfig_.empty()) std::filesystem::remove_all(ownConfig_, error);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !ended_; }
    /// Seconds since the start.
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    void signal(int number) const {
        if (running()) ::kill(pid_, number);
    }

    /// Waits for the end, at most `timeoutSeconds`; a child still running then is killed (SIGKILL)
    /// and counts as hung.
    End wait(double timeoutSeconds) {
        if (!started() || ended_) return end_;
        const double limit = elapsed() + timeoutSeconds;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0) return end_;
            if (elapsed() >= limit && !end_.hung) {
                end_.hung = true;
                ::kill(pid_, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ended_ = true;
        end_.seconds = elapsed();
        end_.exited = WIFEXITED(status);
        end_.status = end_.exited ? WEXITSTATUS(status) : -1;
        end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return end_;
    }

private:
    static bool names(const std::vector<std::string>& environment, const std::string& variable) {
        for (const auto& entry : environment)
            if (entry.starts_with(variable + "=")) return true;
        return false;
    }

    pid_t pid_ = 0;
    bool ended_ = false;
    End end_;
    std::chrono::steady_clock::time_point start_;
    std::filesystem::path ownConfig_;
};

/// "exit 0", "signal 15", "hung" and the seconds, for failure messages.
inline std::string describe(const ChildProcess::End& end) {
    std::string text = end.hung ? "hung" : end.exited ? "exit " + std::to_string(end.status)
                                                      : "signal " + std::to_string(end.signal);
    return text + " after " + std::to_string(end.seconds) + " s";
}

} // namespace testing_support
