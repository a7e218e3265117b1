// Test pictures made as a camera, a phone or an editor would hand them
// over: by ImageMagick's convert and libheif's encoder, in a folder of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.hpp"

namespace doskel::app::testing {

class PictureMakers {
 public:
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // `convert <arguments> <file>`; the file's bytes. A file name may carry
  // ImageMagick's format prefix ("PNG24:x.png").
  std::string magick(const std::string& arguments, const std::string& file) {
    const auto colon = file.find(':');
    const std::string prefix = colon == std::string::npos ? "" : file.substr(0, colon + 1);
    const std::filesystem::path out = dir / file.substr(prefix.size());
    const std::string command = "convert " + arguments + " '" + prefix + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read(out);
  }
  // A HEIC photo of the picture `png_arguments` draws.
  std::string heic(const std::string& png_arguments, const std::string& name) {
    // A palette PNG would reach the encoder as the wrong colours.
    magick(png_arguments, "PNG24:" + name + ".png");
    const std::string command = "heif-enc -q 10 -p preset=ultrafast -o '" +
                                (dir / (name + ".heic")).string() + "' '" + (dir / (name + ".png")).string() +
                                "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read(dir / (name + ".heic"));
  }

  doskel::testing::TempDir dir;
};

}  // namespace doskel::app::testing
