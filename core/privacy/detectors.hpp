// The five detectors that find personal values in free text, and the checks
// that weed out look-alikes (a number that fails its checksum is left alone).
// The list is built once, on first use from any thread, then only read.
//
// The patterns mean Unicode mode: a digit is any decimal digit and a word
// boundary is one between Unicode word characters and the rest. RE2's own
// `\d` and `\b` are ASCII only, so digits are written `\p{Nd}` and the
// boundaries are checked around each match by `detector_find`.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/privacy/privacy_kind.hpp"

namespace doskel::core::privacy {

struct Detector {
  std::shared_ptr<const re2::RE2> pattern;
  // A word boundary is required before / after the match.
  bool boundary_before = false;
  bool boundary_after = false;
  // None: every match counts.
  bool (*check)(std::string_view match) = nullptr;
  PrivacyKind kind = PrivacyKind::Value;
};

// In order: email, iban, card, phone, id.
const std::vector<Detector>& privacy_detectors();

struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The first match at or after byte `from`, leftmost-first as a backtracking
// Unicode engine finds it; the check is not applied.
std::optional<TextSpan> detector_find(const Detector& detector, std::string_view text, std::size_t from = 0);

// The same search ending at byte `limit`: the same first match wherever no
// match of the detector can cross `limit`. Word boundaries are still judged
// on the whole text.
std::optional<TextSpan> detector_find_within(const Detector& detector, std::string_view text,
                                             std::size_t from, std::size_t limit);

// Unicode word characters: letters, marks, decimal digits, connector
// punctuation ("_") and the joiners.
bool is_unicode_word_char(char32_t c);

bool iban_checksum_ok(std::string_view text);
bool luhn_ok(std::string_view text);
bool phone_digit_count_ok(std::string_view text);
bool nif_ok(std::string_view text);

// The ASCII digits of the text in order, as numbers 0 to 9.
std::vector<int> digits_of(std::string_view text);

}  // namespace doskel::core::privacy
