#include "core/trace/debug_sink.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/recording_recorder.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace doskel::core {
namespace {

// The sink is never released, yet it must stay reachable: a sanitizer build
// counts an object nothing points to as a leak and fails the run.
TEST(DebugSink, TheInstalledSinkIsReachedAndStaysReachable) {
  const auto recorder = testing::RecordingRecorder::install();
  emit_debug_event("probe", nlohmann::json{{"n", 1}});
  const auto seen = recorder->named("probe");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].value["n"], 1);
  EXPECT_FALSE(install_debug_sink(std::make_shared<testing::RecordingRecorder>()));
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace doskel::core
