#pragma once

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/settings/SettingsStore.hpp"
#include "support/LogCapture.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace render_test {

/// Settings for one test: launch arguments ("-key value" pairs) and a stored domain in memory, read
/// through the program's settings readers; both are gone afterwards.
class Settings {
public:
    explicit Settings(std::vector<std::string> arguments = {}) : scoped_(store) {
        platform::Defaults::setArguments(arguments);
    }
    ~Settings() { platform::Defaults::setArguments({}); }

    platform::Defaults store{""};

private:
    render::testing::ScopedSettingsStore scoped_;
};

using testing_support::LogCapture;

} // namespace render_test
