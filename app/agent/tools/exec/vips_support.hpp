// What every libvips user of the picture library needs first: the library
// started once per process, the decoder's failure text in one line, and an
// owned image whose reference is dropped on every way out of a step.
#pragma once

#include <vips/vips.h>

#include <string>
#include <utility>

namespace doskel::app {

// Starts libvips once; later calls return at once.
void start_vips();

// The decoder's message of the last failure on this thread, cleared.
std::string vips_failure();

struct VipsImageHandle {
  VipsImage* image = nullptr;
  VipsImageHandle() = default;
  explicit VipsImageHandle(VipsImage* taken) : image(taken) {}
  VipsImageHandle(VipsImageHandle&& other) noexcept : image(std::exchange(other.image, nullptr)) {}
  VipsImageHandle& operator=(VipsImageHandle&& other) noexcept {
    std::swap(image, other.image);
    return *this;
  }
  VipsImageHandle(const VipsImageHandle&) = delete;
  VipsImageHandle& operator=(const VipsImageHandle&) = delete;
  ~VipsImageHandle() {
    if (image) g_object_unref(image);
  }
  explicit operator bool() const { return image != nullptr; }
};

}  // namespace doskel::app
