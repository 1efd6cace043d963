#pragma once

#include <string_view>

namespace data {

/// The screen saver's own log: one line "Nimbrel saver: " + message. Never fails.
namespace SaverLog {
void log(std::string_view message);
}

} // namespace data
