#include "base/side_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace doskel {
namespace {

std::vector<std::filesystem::path> side_candidates(std::string_view file_name, const char* built_at) {
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back(self.parent_path() / file_name);
  if (built_at) candidates.emplace_back(built_at);
  return candidates;
}

}  // namespace

std::filesystem::path side_program_path(std::string_view file_name, const char* built_at) {
  const auto candidates = side_candidates(file_name, built_at);
  std::error_code ec;
  for (const auto& path : candidates)
    if (std::filesystem::is_regular_file(path, ec)) return path;
  return candidates.empty() ? std::filesystem::path(file_name) : candidates.front();
}

Result<void*> open_side_library_symbol(std::string_view file_name, const char* built_at, const char* symbol) {
  const auto candidates = side_candidates(file_name, built_at);
  std::error_code ec;
  std::string why;
  for (const auto& path : candidates) {
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Never closed: the libraries behind it keep process-wide state.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = dlerror();
      why = text ? text : path.string();
      continue;
    }
    if (void* entry = dlsym(handle, symbol)) return entry;
    why = path.string() + " has no " + symbol;
  }
  if (why.empty()) why = std::string(file_name) + " is not beside the program";
  return fail(why);
}

}  // namespace doskel
