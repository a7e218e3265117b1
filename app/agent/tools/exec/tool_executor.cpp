/*
 * Runs the work in place when there is no runtime, turning any exception into a failed result, and
 * otherwise hands it to await_blocking and returns its answer.
 */
#include "app/agent/tools/exec/tool_executor.hpp"

#include <memory>

#include "app/platform/runtime/blocking_job.hpp"
#include "app/platform/runtime/runtime.hpp"

namespace doskel::app::tools {

Result<ojson> run_blocking_job(Runtime* runtime, std::function<Result<ojson>()> work) {
  if (!runtime) {
    try {
      return work();
    } catch (...) {
      return fail("background task failed");
    }
  }
  return await_blocking<ojson>(*runtime, std::move(work));
}

}  // namespace doskel::app::tools
