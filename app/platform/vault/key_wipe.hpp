// Keys and passwords are wiped from memory once they are used, so a copy
// left behind cannot be read back from a later allocation or a core file.
// Any thread.
#pragma once

#include <string>

#include "store/sealing/sealed_text.hpp"

namespace doskel::app {

void wipe(store::SealKey& key);
void wipe(std::string& text);

// Wipes the value it watches when the scope ends, on every path.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& value) : value_(value) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(value_); }

 private:
  T& value_;
};

}  // namespace doskel::app
