#include "core/upload_picture/raw_photo_names.hpp"

#include <algorithm>
#include <string>

#include "store/files/file_rules.hpp"

namespace doskel::core {

bool is_camera_raw_extension(std::string_view name) {
  const std::string ext = store::file_extension_lower(name);
  return !ext.empty() && std::ranges::find(kRawPhotoExtensions, ext) != kRawPhotoExtensions.end();
}

}  // namespace doskel::core
