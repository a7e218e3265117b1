// A picture turned upright by one of the picture library's eight
// transforms, on its pixels as they lie in memory, without a pipeline: the
// camera raw previews that most need it are the largest pictures the
// intake handles. Pure; any thread.
#pragma once

#include "core/upload_picture/bmp_reader.hpp"

namespace doskel::core {

// By number, as orientation_transform gives them: 0 none, 1 rotate 90
// clockwise, 2 rotate 180, 3 rotate 270, 4 flip horizontally, 5 flip
// vertically, 6 rotate 90 then flip horizontally, 7 rotate 270 then flip.
// Any other number, and samples that fall short of whole rows of `bands`
// samples a pixel, leave the picture as it is.
Pixels turn_pixels(Pixels pixels, int transform);

}  // namespace doskel::core
