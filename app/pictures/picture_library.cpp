#include "app/pictures/picture_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/tools/exec/picture_fit.hpp"
#include "app/windows/app_icon.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

std::vector<std::filesystem::path> candidates() {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back(self.parent_path() / kPictureLibraryName);
#ifdef DOSKEL_PICTURE_LIBRARY_BUILT_AT
  paths.emplace_back(DOSKEL_PICTURE_LIBRARY_BUILT_AT);
#endif
  return paths;
}

Result<const PictureCalls*> load() {
  std::string why;
  for (const auto& path : candidates()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Kept loaded for the rest of the process: libvips cannot be unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = dlerror();
      why = text ? text : path.string();
      continue;
    }
    using Entry = const PictureCalls* (*)();
    if (auto entry = reinterpret_cast<Entry>(dlsym(handle, kPictureCallsSymbol))) return entry();
    why = path.string() + " has no " + kPictureCallsSymbol;
  }
  if (why.empty()) why = std::string(kPictureLibraryName) + " is not beside the program";
  return fail("The picture library could not be loaded (" + why + ").");
}

}  // namespace

Result<const PictureCalls*> picture_calls() {
  static std::once_flag once;
  static Result<const PictureCalls*> loaded = fail("");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

namespace tools {

nlohmann::json fetch_fit_picture(nlohmann::json answer, std::uint64_t limit_bytes, bool wants_base64) {
  auto calls = picture_calls();
  if (calls) return (*calls)->fetch_fit_picture(std::move(answer), limit_bytes, wants_base64);
  // Never fails: the body is left out with the reason, as for a picture that
  // cannot be read.
  answer["body"] = "";
  answer["image"] = {{"note", "Left out: " + calls.error().message}};
  return answer;
}

}  // namespace tools

Result<std::filesystem::path> write_app_icon(std::string_view png, const std::filesystem::path& target) {
  TRY(calls, picture_calls());
  return calls->write_app_icon(png, target);
}

}  // namespace doskel::app
