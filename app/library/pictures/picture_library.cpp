#include "app/library/pictures/picture_library.hpp"

#include <mutex>
#include <string>

#include "app/agent/tools/exec/picture_fit.hpp"
#include "app/desktop/windows/app_icon.hpp"
#include "base/side_library.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

Result<const PictureCalls*> load() {
#ifdef DOSKEL_PICTURE_LIBRARY_BUILT_AT
  const char* built_at = DOSKEL_PICTURE_LIBRARY_BUILT_AT;
#else
  const char* built_at = nullptr;
#endif
  auto entry = open_side_library_symbol(kPictureLibraryName, built_at, kPictureCallsSymbol);
  if (!entry) return fail("The picture library could not be loaded (" + entry.error().message + ").");
  using Entry = const PictureCalls* (*)();
  return reinterpret_cast<Entry>(*entry)();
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
