// Sets or clears environment variables for one test and puts them back.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace doskel::app::testing {

// The first set of a name records what the variable held, with nullopt for one that did not exist,
// and the destructor puts each recorded name back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // A later set of the same name keeps the first record; otherwise a test's own value would be
    // restored.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace doskel::app::testing
