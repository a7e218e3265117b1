// Reports of a crashing process. A process that is going down can do little
// safely, so the handlers for uncaught exceptions and fatal signals only
// write a report file into the data directory (with async-signal-safe calls
// in the signal handler) and then let the previous handler end the process.
// The next start sends the file as a report of the kind "panic".
#pragma once

#include <filesystem>

namespace doskel::app {

// The report file a crash leaves behind.
std::filesystem::path pending_fatal_report_path(const std::filesystem::path& data_dir);

// Installs the handlers once per process (later calls answer false). Call
// it on the main thread right after the reporter is installed.
bool install_fatal_report_hook(const std::filesystem::path& data_dir);

// When a crash left a report file, removes it and hands it to
// `report_failure` with the kind "panic". Answers whether there was one.
bool deliver_pending_fatal_report(const std::filesystem::path& data_dir);

}  // namespace doskel::app
