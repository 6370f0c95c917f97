// The process-wide default names of the configuration file and the log file,
// and initArgs, which lets a long argument vector replace them.
//
// Both names are relative, so they resolve against the working directory, not
// the program's directory.
//
// Thread-safety: none. Start-up sets the defaults on the main thread before
// any other thread exists; afterwards they are only read.
#pragma once

#include <string>
#include <vector>

namespace clar {

// The default configuration file name, initially
// "filesystem_agent_plugin_cfg.json".
const std::string& DefaultConfigFileName();
void SetDefaultConfigFileName(std::string name);

// The default log file name, initially "vlm_filesystem_agent_plugin.log".
const std::string& DefaultLogFileName();
void SetDefaultLogFileName(std::string name);

// With more than five entries in args (the program path included), sets the
// default log file name to entry 2 and then the default configuration file
// name to entry 1, as they stand, even when empty. Shorter vectors change
// nothing.
void initArgs(const std::vector<std::string>& args);

}  // namespace clar
