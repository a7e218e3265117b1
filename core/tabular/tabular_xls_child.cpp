// Starting the xls reader and reading its answer. The fuzz build decodes in
// this process instead, so the fuzzer sees the decoder's coverage, and
// still passes the answer through its frames.
#include <sys/wait.h>

#include <cstdlib>

#include "base/process/limited_child.hpp"
#include "base/side_library.hpp"
#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

// Set only by the tests: makes the reader fail in a chosen way (see
// tabular_xls_reader_main.cpp).
constexpr const char* kXlsReaderTestVariable = "BRISEL_TEST_XLS_READER";

[[maybe_unused]] std::filesystem::path xls_reader_beside_program() {
#ifdef DOSKEL_XLS_READER_BUILT_AT
  const char* built_at = DOSKEL_XLS_READER_BUILT_AT;
#else
  const char* built_at = nullptr;
#endif
  return side_program_path(kXlsReaderName, built_at);
}

[[maybe_unused]] Result<std::vector<TabularTable>> run_xls_reader(std::string_view bytes,
                                                                  const XlsReader& reader) {
  const std::string prefix = "The Excel file could not be read: ";
  ChildLimits limits;
  limits.address_space_bytes = reader.address_space_bytes;
  limits.cpu_seconds = reader.cpu_seconds;
  limits.deadline = reader.deadline;
  limits.max_output_bytes = kMaxXlsAnswerBytes;
  // The reader needs nothing from the environment, and gets none of its
  // keys.
  std::vector<std::string> environment;
  if (const char* test = std::getenv(kXlsReaderTestVariable))
    environment.push_back(std::string(kXlsReaderTestVariable) + "=" + test);
  const auto program = reader.program.empty() ? xls_reader_beside_program() : reader.program;
  auto run = run_limited_child(program, bytes, limits, environment);
  if (!run) return fail(prefix + "its reader could not start (" + run.error().message + ")");
  if (run->output_too_long) return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
  if (run->timed_out) return fail(prefix + "reading it took too long");
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
    return fail(prefix + "it stopped its reader, which may mean it is damaged or crafted");
  return tables_of_xls_answer(run->output);
}

}  // namespace

Result<std::vector<TabularTable>> read_xls_workbook(std::string_view bytes, const XlsReader& reader) {
  if (bytes.size() > kMaxFileBytes) return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
  if (auto sized = check_xls_size(bytes); !sized) return std::unexpected(std::move(sized.error()));
#ifdef DOSKEL_XLS_IN_PROCESS
  (void)reader;
  return tables_of_xls_answer(xls_answer_frames(decode_xls_workbook(bytes)));
#else
  return run_xls_reader(bytes, reader);
#endif
}

}  // namespace doskel::tabular::detail
