// What the model reads of a saved page named as a reference: long base64
// runs (pictures, fonts) left out, and the rest in numbered pieces of
// characters with a note on how to ask for more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace doskel::core {

inline constexpr std::size_t kReferencePieceChars = 60'000;
inline constexpr std::size_t kReferenceFirstPiecesChars = 120'000;
inline constexpr std::size_t kBase64RunMinimum = 1'000;

// Every run of 1,000 or more base64 characters replaced by
// "[base64, <n> characters left out]".
std::string strip_base64_runs(std::string_view text);

struct TextPiece {
  std::string_view text;
  bool more = false;  // characters follow the piece
};

// Up to `count` characters (Unicode scalar values) from character `start`.
TextPiece text_piece(std::string_view text, std::size_t start, std::size_t count);

// The piece of the page's reading text from `offset`, at most `count`
// characters, with the continuation note naming the next offset when more
// follows; past the end, how long the reading text is. Never fails.
std::string reference_piece(std::int64_t app_id, std::string_view html, std::size_t offset,
                            std::size_t count);

// What read_reference_app answers for the offset: pieces of 60,000.
std::string page_reference_chunk(std::int64_t app_id, std::string_view html, std::size_t offset);

// The first piece's size for each of `apps` referenced pages, so all first
// pieces together stay within 120,000 characters.
std::size_t first_piece_budget(std::size_t apps);

}  // namespace doskel::core
