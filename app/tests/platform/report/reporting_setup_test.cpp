#include "app/platform/report/reporting_setup.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/scoped_env.hpp"

namespace doskel::app {
namespace {

TEST(ReportingSetup, OnlyAServerLibraryWithoutTheSwitchReportsErrors) {
  testing::ScopedEnv env;
  env.set("BRISEL_NO_ERROR_REPORTS", std::nullopt);
  EXPECT_TRUE(error_reporting_wanted(StorageMode::api));
  EXPECT_FALSE(error_reporting_wanted(StorageMode::local));
  // Nothing is installed for a library on this computer.
  EXPECT_FALSE(install_error_reporting(StorageMode::local, "http://127.0.0.1:9", "/nonexistent", nullptr));
  env.set("BRISEL_NO_ERROR_REPORTS", "");
  EXPECT_FALSE(error_reporting_wanted(StorageMode::api));
}

}  // namespace
}  // namespace doskel::app
