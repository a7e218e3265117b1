// The ICO container as Windows and most desktops read it, holding PNG
// pictures only: a six-byte header, one sixteen-byte entry per picture and
// the pictures' bytes after them. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

struct IcoPicture {
  std::uint32_t width = 0;  // 1 to 256
  std::uint32_t height = 0;
  std::string png;  // the encoded picture, as stored
};

// The file's bytes; pictures larger than 256 in either direction, or more
// than 65535 of them, are refused.
Result<std::string> build_ico(std::span<const IcoPicture> pictures);

// The pictures in file order, or why the bytes are no ICO file. Only
// entries stored as PNG are accepted: the writer above makes no others.
// A file of more than kMaxIcoPictures entries, or whose entries share or
// overlap their bytes (so that copies of them would outgrow the file), is
// refused.
inline constexpr std::size_t kMaxIcoPictures = 16;
// An icon file larger than this is not one the writer made.
inline constexpr std::size_t kMaxIconFileBytes = 4 * 1024 * 1024;
Result<std::vector<IcoPicture>> read_ico(std::string_view bytes);

}  // namespace doskel::app
