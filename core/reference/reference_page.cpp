#include "core/reference/reference_page.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>

namespace doskel::core {

namespace {

constexpr std::size_t kReserveLimit = 240'000;

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

#ifdef __SSE2__
// One bit per byte of the 16 at `p`, set for the base64 alphabet: pages are
// mostly such runs, so they are crossed 16 bytes at a time.
unsigned base64_mask16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  auto in_range = [&](__m128i v, char lo, char hi) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_subs_epu8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo))), zero);
  };
  // Letters of both cases differ only in bit 5; "/" sits right before the digits.
  __m128i hit = in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
  hit = _mm_or_si128(hit, in_range(x, '/', '9'));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first position from `at` on whose byte is (`inside` false) or is not
// (`inside` true) of the base64 alphabet; the text's size when none.
std::size_t scan(std::string_view text, std::size_t at, bool inside) {
#ifdef __SSE2__
  while (at + 16 <= text.size()) {
    unsigned mask = base64_mask16(text.data() + at);
    if (inside) mask = ~mask & 0xFFFFu;
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < text.size() && is_base64_char(static_cast<unsigned char>(text[at])) == inside) ++at;
  return at;
}

// A character starts at every byte that is not a UTF-8 continuation byte.
bool starts_char(unsigned char c) { return (c & 0xC0) != 0x80; }

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return starts_char(static_cast<unsigned char>(c)); }));
}

// The byte offset of character `index`, or the text's size when it has no
// more characters.
std::size_t byte_of_char(std::string_view text, std::size_t from_byte, std::size_t chars) {
  std::size_t at = from_byte;
  while (at < text.size()) {
    if (starts_char(static_cast<unsigned char>(text[at]))) {
      if (chars == 0) return at;
      --chars;
    }
    ++at;
  }
  return text.size();
}

void close_run(std::string& out, std::string_view run) {
  if (run.size() < kBase64RunMinimum)
    out.append(run);
  else
    out += "[base64, " + std::to_string(run.size()) + " characters left out]";
}

}  // namespace

std::string strip_base64_runs(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kReserveLimit));
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run_end = scan(text, i, true);
    if (run_end > i) close_run(out, text.substr(i, run_end - i));
    std::size_t other_end = scan(text, run_end, false);
    out.append(text.substr(run_end, other_end - run_end));
    i = other_end;
  }
  return out;
}

TextPiece text_piece(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t begin = byte_of_char(text, 0, start);
  if (begin >= text.size()) return {};
  std::size_t end = byte_of_char(text, begin, count);
  return {text.substr(begin, end - begin), end < text.size()};
}

std::string reference_piece(std::int64_t app_id, std::string_view html, std::size_t offset,
                            std::size_t count) {
  std::string reading = strip_base64_runs(html);
  TextPiece piece = text_piece(reading, offset, count);
  if (piece.text.empty())
    return "The page has no more than " + std::to_string(char_count(reading)) + " characters.";
  std::string answer(piece.text);
  if (piece.more)
    answer += "\n[\xE2\x80\xA6 the rest of the page was left out: call read_reference_app with id " +
              std::to_string(app_id) + " and offset " + std::to_string(offset + count) + " for more]";
  return answer;
}

std::string page_reference_chunk(std::int64_t app_id, std::string_view html, std::size_t offset) {
  return reference_piece(app_id, html, offset, kReferencePieceChars);
}

std::size_t first_piece_budget(std::size_t apps) {
  if (apps == 0) return kReferencePieceChars;
  return std::min(kReferenceFirstPiecesChars / apps, kReferencePieceChars);
}

}  // namespace doskel::core
