// A fresh temporary folder for one test, removed with everything in it when
// the object goes. Tests use it as their data directory (BRISEL_HOME).
#pragma once

#include <filesystem>

namespace doskel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace doskel::testing
