#include "source_tree.hpp"

namespace doskel::testing {

const std::string& source_dir() {
  static const std::string dir = DOSKEL_SOURCE_DIR;
  return dir;
}

}  // namespace doskel::testing
