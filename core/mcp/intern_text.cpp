#include "core/mcp/intern_text.hpp"

#include <mutex>
#include <string>
#include <unordered_set>

namespace doskel::core::mcp {
namespace {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

std::string_view intern_text(std::string_view text) {
  static std::mutex lock;
  // Never destroyed: views of it may be read while the process exits.
  static auto* table = new std::unordered_set<std::string, Hash, std::equal_to<>>();
  std::lock_guard hold(lock);
  auto found = table->find(text);
  if (found == table->end()) found = table->emplace(text).first;
  return *found;
}

}  // namespace doskel::core::mcp
