/*
 * Decides whether this run reports errors and, if so, sets up the parts in order.
 */
#include "app/platform/report/reporting_setup.hpp"

#include <cstdlib>

#include "app/platform/report/fatal_report.hpp"

namespace doskel::app {

bool error_reporting_wanted(StorageMode mode) {
  return mode == StorageMode::api && std::getenv("BRISEL_NO_ERROR_REPORTS") == nullptr;
}

bool install_error_reporting(StorageMode mode, std::string_view server_base_url,
                             const std::filesystem::path& data_dir, TaskSpawner spawn) {
  if (!error_reporting_wanted(mode)) return false;
  if (!install_error_reporter(std::make_shared<ErrorReporter>(server_base_url, std::move(spawn))))
    return false;
  // The reporter must already be installed, because delivery removes the crash file and
  // report_failure uploads only through an installed reporter.
  install_fatal_report_hook(data_dir);
  deliver_pending_fatal_report(data_dir);
  return true;
}

}  // namespace doskel::app
