#include "app/agent/tools/exec/vips_support.hpp"

#include <vips/vips.h>

#include <mutex>

namespace doskel::app {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("doskel");
    // Bytes from the web or a page reach the picture library: the loaders
    // not meant for untrusted input (ImageMagick's, the matrix and FITS
    // readers and the like) stay off, whatever the bytes look like.
    vips_block_untrusted_set(TRUE);
    // One picture at a time per call; the decoder's caches only hold memory.
    vips_cache_set_max(0);
  });
}

std::string vips_failure() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text.empty() ? "unknown error" : text;
}

}  // namespace doskel::app
