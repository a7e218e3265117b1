// What this build is: the program's version and the operating system and
// processor it was built for, as reports and release checks name them.
#pragma once

#include <string_view>

#include "app/platform/settings/build_settings.hpp"

namespace doskel::app {

inline constexpr std::string_view program_version = kVersion;

// The processor of the build, in the form release manifests use.
#if defined(__x86_64__)
inline constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view build_arch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view build_arch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view build_arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view build_arch = "riscv64";
#else
inline constexpr std::string_view build_arch = "unknown";
#endif

// "linux x86_64": the operating system and the processor, joined by a blank.
inline constexpr std::string_view build_os_text =
#if defined(__x86_64__)
    "linux x86_64";
#elif defined(__aarch64__)
    "linux aarch64";
#elif defined(__i386__)
    "linux i686";
#elif defined(__arm__)
    "linux armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    "linux riscv64";
#else
    "linux unknown";
#endif

}  // namespace doskel::app
