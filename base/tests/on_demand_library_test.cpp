#include "base/on_demand_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace doskel {
namespace {

// zlib's header gives the function's type; the test program does not link it.
using Version = decltype(zlibVersion);

TEST(OnDemandLibrary, AMissingLibraryAnswersNoneAndSaysWhy) {
  ::testing::internal::CaptureStderr();
  void* missing = open_on_demand("libdoskel-nowhere.so.1");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(said.find("libdoskel-nowhere.so.1 could not be loaded: "), std::string::npos) << said;
  EXPECT_EQ(on_demand_function<Version>(missing, "zlibVersion"), nullptr);
}

TEST(OnDemandLibrary, AFunctionIsFoundInTheOpenedLibraryByName) {
  void* zlib = open_on_demand("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  auto* version = on_demand_function<Version>(zlib, "zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), ZLIB_VERSION);
  EXPECT_EQ(on_demand_function<Version>(zlib, "no_such_function"), nullptr);
}

}  // namespace
}  // namespace doskel
