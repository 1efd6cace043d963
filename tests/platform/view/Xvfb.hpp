#pragma once

#include <string>
#include <sys/types.h>

namespace view_test {

/// A private X server (Xvfb) on a free display number, for the tests' lifetime. `display()` is empty
/// when Xvfb is not installed or does not start; `why()` then says so.
class Xvfb {
public:
    /// A server with one screen of `geometry` ("<width>x<height>x<depth>").
    explicit Xvfb(const std::string& geometry = "320x240x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

} // namespace view_test
