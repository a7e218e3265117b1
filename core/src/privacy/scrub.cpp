/*
 * Replaces private values in a text with placeholders. The entry point that takes an access locks
 * and opens the store, scrubs, and hands the text back only after the new tokens are saved.
 * Scrubbing marks the placeholders already present, gathers replacements from known values and
 * then from the detectors, and builds the output in one pass from left to right. The slot's store
 * must be open before the text is scrubbed, because scrubbing dereferences it. All positions are
 * byte offsets into the input, with the end not included.
 */
#include "core/privacy/scrub.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/privacy/detectors.hpp"
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core::privacy {
namespace {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Replacement {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string placeholder;
};

struct Hit {
  std::size_t begin = 0;
  std::size_t end = 0;
  PrivacyKind kind = PrivacyKind::Value;
  std::size_t detector = 0;
};

// Finds placeholders that are already in the text, so that scrubbing scrubbed text again leaves
// them whole. The match points into `text` itself, so subtracting the data pointers gives its
// offset.
std::vector<Span> placeholder_spans(std::string_view text) {
  std::vector<Span> spans;
  if (text.find('[') == std::string_view::npos) return spans;
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found;
  std::size_t pos = 0;
  while (pos < text.size() &&
         placeholder_pattern().Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    const auto begin = static_cast<std::size_t>(found.data() - text.data());
    spans.push_back({begin, begin + found.size()});
    pos = begin + found.size();
  }
  return spans;
}

// Spans that only touch do not overlap: 3 to 7 and 7 to 9 give false, 3 to 7 and 6 to 9 give true.
bool overlaps(const std::vector<Span>& spans, std::size_t begin, std::size_t end) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Span& span) { return begin < span.end && span.begin < end; });
}

// Letters, digits of any script and "_" around a known value mean it is
// part of a longer word.
bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  // Goes back over UTF-8 continuation bytes to the lead byte, so the whole character is decoded.
  // With "é" (two bytes) before offset 2, the start moves from 1 to 0.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string chars = utf8_decode_lossy(text.substr(start, at - start));
  return !chars.empty() && (chars.back() == U'_' || is_unicode_alphanumeric(chars.back()));
}

bool word_char_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  const std::u32string chars = utf8_decode_lossy(text.substr(at, end - at));
  return !chars.empty() && (chars.front() == U'_' || is_unicode_alphanumeric(chars.front()));
}

bool ascii_digit(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// "123456789.50" is an amount, not an id: a match with "," or "." and a
// digit on either side sits inside a decimal number.
bool inside_decimal_number(std::string_view text, std::size_t begin, std::size_t end) {
  const auto separator = [&](std::size_t at) { return text[at] == ',' || text[at] == '.'; };
  // In "123456789.50" the match 0 to 9 has "." at 9 and "5" at 10, so the second test rejects it.
  // In "123456789." no digit follows, so the match stands. The bounds checks come first because
  // `separator` indexes without one.
  if (begin >= 2 && separator(begin - 1) && ascii_digit(text, begin - 2)) return true;
  return end + 1 < text.size() && separator(end) && ascii_digit(text, end + 1);
}

std::vector<Replacement> known_value_replacements(PrivacySlot& slot, std::string_view text,
                                                  const std::vector<Span>& protected_spans) {
  std::vector<Replacement> replacements;
  // Must run before the automaton is read. A null automaton afterwards means there is nothing to
  // look for, and the detectors still run.
  refresh_known_values(slot.known, *slot.store);
  if (!slot.known.automaton) return replacements;
  for (const auto& match : slot.known.automaton->find_all(text)) {
    if (word_char_before(text, match.begin) || word_char_after(text, match.end)) continue;
    if (overlaps(protected_spans, match.begin, match.end)) continue;
    // `match.pattern` indexes `placeholders`, so that list must keep the order in which the
    // automaton's patterns were given.
    replacements.push_back({match.begin, match.end, slot.known.placeholders[match.pattern]});
  }
  return replacements;
}

// Runs each detector over the whole text, then reduces the hits to a sorted list without overlaps.
std::vector<Hit> detector_hits(std::string_view text) {
  std::vector<Hit> hits;
  const auto& detectors = privacy_detectors();
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    const Detector& detector = detectors[d];
    const bool numeric = detector.kind == PrivacyKind::Card || detector.kind == PrivacyKind::Id;
    std::size_t from = 0;
    while (auto span = detector_find(detector, text, from)) {
      // Moves on before the filters below, so a rejected match is not found again. The `begin + 1`
      // keeps the loop advancing even on an empty match.
      from = std::max(span->end, span->begin + 1);
      if (numeric && inside_decimal_number(text, span->begin, span->end)) continue;
      if (detector.check && !detector.check(text.substr(span->begin, span->end - span->begin))) continue;
      hits.push_back({span->begin, span->end, detector.kind, d});
    }
  }
  // Earliest start first, and the longer hit first on a shared start. The sort is stable, so on
  // identical spans the earlier detector in the list wins.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.end - a.begin > b.end - b.begin;
  });
  std::vector<Hit> kept;
  std::size_t last_end = 0;
  for (const auto& hit : hits) {
    // With hits 0 to 10, 4 to 12 and 10 to 15, the second starts before 10 and is dropped, while
    // the third starts exactly at 10 and stays.
    if (!kept.empty() && hit.begin < last_end) continue;
    kept.push_back(hit);
    last_end = hit.end;
  }
  return kept;
}

}  // namespace

std::string privacy_cannot_save_text(std::string_view error) {
  return "Privacy is on, but its placeholders can't be saved (" + std::string(error) + "). Nothing was sent.";
}

// Text without "[" is answered without running the regex, which holds only while the pattern
// requires that character.
bool privacy_text_has_placeholder(std::string_view text) {
  return text.find('[') != std::string_view::npos &&
         re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), placeholder_pattern());
}

std::string privacy_scrub_in_slot(PrivacySlot& slot, std::string_view text) {
  if (text.empty()) return {};
  const std::vector<Span> protected_spans = placeholder_spans(text);
  std::vector<Replacement> replacements = known_value_replacements(slot, text, protected_spans);
  for (const auto& hit : detector_hits(text)) {
    if (overlaps(protected_spans, hit.begin, hit.end)) continue;
    const std::string value(text.substr(hit.begin, hit.end - hit.begin));
    replacements.push_back(
        {hit.begin, hit.end, privacy_make_placeholder(*slot.store, hit.kind, nlohmann::json(value))});
  }
  // Known values come first, so on the same span they win over a detector.
  std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.end - a.begin > b.end - b.begin;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& replacement : replacements) {
    // Skips a replacement that starts inside the one just written. With 5 to 12 and 5 to 9, the
    // longer sorts first and sets `copied` to 12, so the shorter is dropped.
    if (replacement.begin < copied) continue;
    out.append(text.substr(copied, replacement.begin - copied));
    out.append(replacement.placeholder);
    copied = replacement.end;
  }
  out.append(text.substr(copied));
  return out;
}

Result<std::string> privacy_scrub_text(const PrivacyAccess& access, std::string_view text) {
  // This object lives until the function returns, so opening, scrubbing and saving all happen
  // under the same lock.
  auto slot = lock_privacy_store();
  TRY(store, privacy_open_in_slot(slot.slot(), access));
  std::string scrubbed = privacy_scrub_in_slot(slot.slot(), text);
  // Saving comes before the return because a placeholder that was never stored could not be turned
  // back into its value. If both tries fail, the caller gets the second error and no text.
  if (auto saved = privacy_save_tokens(*store); !saved) {
    // One retry: a busy file (another process's transaction) often clears.
    if (auto again = privacy_save_tokens(*store); !again)
      return fail(privacy_cannot_save_text(again.error().message));
  }
  return scrubbed;
}

}  // namespace doskel::core::privacy
