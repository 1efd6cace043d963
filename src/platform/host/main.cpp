#include "data/SaverData.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::Defaults::setArguments(std::vector<std::string>(argv + 1, argv + argc));
    // The companion-data search runs before anything reads the data root; it logs where it found the data.
    const bool available = data::SaverData::isAvailable();
    platform::Log::out(available ? "nimbrel-saver: planet data found; the tour player is not part of this build yet."
                                 : "nimbrel-saver: no planet data; the tour player is not part of this build yet.");
    return 0;
}
