#include "app/library/intake/import_report.hpp"

namespace doskel::app {

store::ojson import_report_json(const ImportReport& report) {
  return store::ojson{{"added", report.added},
                      {"duplicates", report.duplicates},
                      {"failed", report.failed},
                      {"skipped", report.skipped},
                      {"folder", report.folder}};
}

}  // namespace doskel::app
