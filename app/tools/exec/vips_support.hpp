// What every libvips user of the picture library needs first: the library
// started once per process, and the decoder's failure text in one line.
#pragma once

#include <string>

namespace doskel::app {

// Starts libvips once; later calls return at once.
void start_vips();

// The decoder's message of the last failure on this thread, cleared.
std::string vips_failure();

}  // namespace doskel::app
