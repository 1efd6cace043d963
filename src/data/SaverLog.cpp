/*
 * Passes the saver's messages on to the platform log.
 */
#include "data/SaverLog.hpp"

#include "platform/foundation/Log.hpp"

namespace data::SaverLog {

void log(std::string_view message) { platform::Log::saver(message); }

} // namespace data::SaverLog
