#include "platform/foundation/Log.hpp"

int main(int, char**) {
    platform::Log::out("nimbrel-saver: the tour player is not part of this build yet; nothing to play.");
    return 0;
}
