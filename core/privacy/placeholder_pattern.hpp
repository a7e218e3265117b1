// The one pattern every placeholder matches, "[kind-hex]", shared by
// scrubbing, revealing and the privacy log. Built once, on first use from any
// thread, then only read.
#pragma once

#include <re2/re2.h>

namespace doskel::core::privacy {

const re2::RE2& placeholder_pattern();

}  // namespace doskel::core::privacy
