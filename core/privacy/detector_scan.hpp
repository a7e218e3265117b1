// Every detector's matches in one text, without running five patterns over
// all of it. One cheap pass over the bytes finds the stretches where each
// detector could match at all: around an "@" for an address, from a "+" for
// a phone number, runs holding enough digits for a card or an id, and runs
// with two capitals before two digits for an IBAN. Only those stretches go
// to the detector's own pattern.
//
// A stretch is a longest run of the bytes the detector's pattern can use, so
// no match crosses its ends, and the matches are the ones a search of the
// whole text finds.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/privacy/detectors.hpp"

namespace doskel::core::privacy {

struct DetectorMatch {
  std::size_t detector = 0;  // index into privacy_detectors()
  TextSpan span;
  bool operator==(const DetectorMatch&) const = default;
};

// Detector by detector in privacy_detectors()'s order, the matches that
// `detector_find` gives when each search goes on from the end of the match
// before it. The checks are not applied.
std::vector<DetectorMatch> detector_find_all(std::string_view text);

}  // namespace doskel::core::privacy
