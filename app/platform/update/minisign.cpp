/*
 * Checks a minisign signature over a block of data against one public key. Key and signature each
 * arrive as a whole file wrapped in Base64 whose lines hold Base64 again, so verify_minisign
 * decodes twice, with lines_of and decode_inner in between. Sizes and tags are checked before any
 * pointer is taken into the decoded bytes. Then two signatures must hold, one over the data and
 * one over the first signature with its comment; the first problem found ends the check with its
 * message.
 */
#include "app/platform/update/minisign.hpp"

#include <sodium.h>
#include <vector>

#include "base/error.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {
namespace {

constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t public_key_bytes = 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t signature_bytes = 2 + key_id_bytes + crypto_sign_BYTES;            // 74

// The views point into `text`, so the decoded file must outlive them. A final newline adds no
// empty line: "a\nb\n" gives two lines, not three.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool init_sodium() {
  // sodium_init answers 1 when the library was already started, so only a negative result is a
  // failure. The static runs it once per process, and a failure is remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::string> decode_inner(std::string_view line) {
  auto decoded = decode_base64(trim_unicode_space(line), Base64Padding::optional);
  if (!decoded) return std::unexpected(std::string("the signature data is not Base64"));
  return std::move(*decoded);
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
  if (!init_sodium()) return std::unexpected(std::string("the crypto library could not start"));

  const auto key_file = decode_base64(trim_unicode_space(public_key), Base64Padding::optional);
  if (!key_file) return std::unexpected(std::string("the update public key is not valid"));
  const auto key_lines = lines_of(*key_file);
  // The first line is a free comment and is skipped; the key is on the second.
  if (key_lines.size() < 2) return std::unexpected(std::string("the update public key is not valid"));
  const auto key = decode_inner(key_lines[1]);
  if (!key || key->size() != public_key_bytes || key->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the update public key is not valid"));

  const auto sig_file = decode_base64(trim_unicode_space(signature), Base64Padding::optional);
  if (!sig_file) return std::unexpected(std::string("the update signature is not valid"));
  const auto sig_lines = lines_of(*sig_file);
  // Four lines are needed: a free comment, the signature, the signed comment and the signature
  // over it.
  if (sig_lines.size() < 4) return std::unexpected(std::string("the update signature is not valid"));
  const auto sig = decode_inner(sig_lines[1]);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!sig || sig->size() != signature_bytes || !sig_lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the update signature is not valid"));
  const auto global = decode_inner(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the update signature is not valid"));

  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  // Bytes 2 to 9 of both blocks hold the key id. Comparing them first gives a clearer message for
  // a wrong key; the id proves nothing by itself, the verification below does.
  if (sig->compare(2, key_id_bytes, *key, 2, key_id_bytes) != 0)
    return std::unexpected(std::string("the update was signed with another key"));

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + key_id_bytes);
  const auto* raw_sig = reinterpret_cast<const unsigned char*>(sig->data() + 2 + key_id_bytes);
  int checked;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. The digest length is
  // part of that hash, so a shorter one would not match.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(raw_sig, digest, sizeof digest, pk);
  } else {
    checked = crypto_sign_verify_detached(raw_sig, reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), pk);
  }
  if (checked != 0) return std::unexpected(std::string("the update's signature does not match its contents"));

  // The trusted comment is signed together with the signature itself.
  std::string signed_comment(sig->substr(2 + key_id_bytes));
  // Only the text after the prefix is signed, appended to the 64 raw signature bytes without tag
  // or key id. Since lines_of dropped a final "\r", CRLF files verify as well.
  signed_comment.append(sig_lines[2].substr(trusted_prefix.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0)
    return std::unexpected(std::string("the update's signature does not match its trusted comment"));
  return {};
}

}  // namespace doskel::app
