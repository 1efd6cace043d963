#pragma once

#include <stdexcept>
#include <string>

namespace platform {

/// The one error type of the program. Only texture loading, JSON decoding and pipeline building
/// throw; each carries a domain (for example "Nimbrel"), a code within it and a readable description
/// (`what()`).
class Error : public std::runtime_error {
public:
    Error(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    std::string description() const { return what(); }

private:
    std::string domain_;
    int code_;
};

} // namespace platform
