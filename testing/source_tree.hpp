// The checkout the tests were built from, for tests that read its files
// (front-end sources, recorded streams, scripts they start). Only one file
// is compiled with the path, so every other object is the same whatever
// folder the checkout sits in and a compiler cache serves any clone.
#pragma once

#include <string>

namespace doskel::testing {

const std::string& source_dir();

}  // namespace doskel::testing
