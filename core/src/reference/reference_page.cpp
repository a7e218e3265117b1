/*
 * Serves a page's HTML in pieces counted in characters, with long base64 runs replaced by a short
 * note. Offsets refer to the stripped text, not the original HTML, so each call strips the whole
 * page again before cutting. An answer with more to follow names the offset for the next call.
 */
#include "core/reference/reference_page.hpp"

#include <algorithm>
#include <string>

namespace doskel::core {

namespace {

// Caps only the memory reserved up front; the result may still grow past it.
constexpr std::size_t kReserveLimit = 240'000;

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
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
  // Counts characters from `from_byte`, not from the start of the text. In "aéb" with `chars` 2,
  // "a" and the lead byte of "é" use up the count, the continuation byte is passed over, and "b"
  // is returned at byte 3.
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
  // Ordinary words are runs of base64 characters too, so only the length tells them apart. A run
  // of exactly the minimum is already replaced.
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
    std::size_t run_end = i;
    while (run_end < text.size() && is_base64_char(static_cast<unsigned char>(text[run_end]))) ++run_end;
    if (run_end > i) {
      close_run(out, text.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    std::size_t other_end = i + 1;
    while (other_end < text.size() && !is_base64_char(static_cast<unsigned char>(text[other_end])))
      ++other_end;
    out.append(text.substr(i, other_end - i));
    i = other_end;
  }
  return out;
}

// The piece is a view into `text`, which must outlive it. A start at or past the end gives an
// empty piece, which the caller answers with the page's length.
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
  // Rounds down, so the shares together never exceed the common budget. Zero apps must return
  // earlier, before this division.
  return std::min(kReferenceFirstPiecesChars / apps, kReferencePieceChars);
}

}  // namespace doskel::core
