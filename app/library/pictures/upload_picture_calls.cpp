#include "app/library/pictures/upload_picture_calls.hpp"

#include "app/library/pictures/picture_library.hpp"
#include "base/try.hpp"

namespace doskel::app {

Result<std::string> extract_raw_preview(std::string_view bytes, std::uint64_t limit) {
  TRY(calls, picture_calls());
  return calls->extract_raw_preview(bytes, limit);
}

Result<std::string> convert_heic_to_jpg(std::string_view bytes, bool fit, int quality) {
  TRY(calls, picture_calls());
  return calls->convert_heic_to_jpg(bytes, fit, quality);
}

Result<std::string> reencode_picture(std::string_view bytes, std::optional<std::uint64_t> limit) {
  TRY(calls, picture_calls());
  return calls->reencode_picture(bytes, limit);
}

}  // namespace doskel::app
