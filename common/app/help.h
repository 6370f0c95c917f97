// The help texts of a command-line application: the help screen (name,
// usage synopsis, version, commands by category, global options, copyright)
// and the help of one command. Names and usages sit in aligned columns.
//
// Thread-safe: pure functions.
#pragma once

#include <string>

#include "common/app/cli.h"

namespace app {

// REQUIRES: application.commands holds every command to list, the help
// command included.
std::string ApplicationHelp(const Application& application);

std::string CommandHelp(const Application& application, const Command& command);

}  // namespace app
