#pragma once

#include <string>
#include <vector>

namespace saver {

/// Whether the command line asks for the options window ("--configure").
bool isConfigureRequest(const std::vector<std::string>& arguments);

/// Shows the options window over the options store and the planet data until OK or Cancel, and
/// returns the process's exit status (1 when no display can be opened). It runs GTK's main loop, so
/// it belongs to a process of its own that opens no GL view: the saver re-reads the store it writes.
///
/// `arguments` are the settings of the command line (argv without argv[0]). Two of them are a test
/// hook and never stored: "-testOptionsShot <png>" draws the window into that file once it is shown,
/// and "-testOptionsToggleWorld <title>" then clicks that world's check box and presses OK.
int runOptionsWindow(const std::vector<std::string>& arguments);

} // namespace saver
