// Camera raw photos by their names. Pure; any thread.
#pragma once

#include <array>
#include <string_view>

namespace doskel::core {

// `RAW_PHOTOS`, in their table order.
inline constexpr std::array<std::string_view, 18> kRawPhotoExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf",
    "pef", "rw2", "raf", "srw", "erf", "kdc", "3fr", "mef", "mos"};

// A name whose lower-cased extension is a camera raw one.
bool is_camera_raw_extension(std::string_view name);

}  // namespace doskel::core
