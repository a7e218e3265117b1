/*
 * Cuts a request chain at store::kChainSeparator and copies the trimmed pieces out, so the results
 * do not depend on the chain's memory afterwards; the picture rule looks only at a text's prefix
 * and length.
 */
#include "app/gallery/public_app_requests.hpp"

#include "base/text/utf8.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {
constexpr std::size_t kGalleryPictureMost = 300'000;
}  // namespace

std::string gallery_first_request(std::string_view chain) {
  return std::string(trim_unicode_space(store::chain_first_request(chain)));
}

std::vector<std::string> gallery_request_list(std::string_view chain) {
  std::vector<std::string> requests;
  while (true) {
    const std::size_t at = chain.find(store::kChainSeparator);
    // With no separator left, `at` is npos and substr takes the whole rest, so the last piece is
    // kept too.
    const std::string_view piece = trim_unicode_space(chain.substr(0, at));
    if (!piece.empty()) requests.emplace_back(piece);
    if (at == std::string_view::npos) break;
    chain.remove_prefix(at + store::kChainSeparator.size());
  }
  return requests;
}

bool gallery_picture_fits(std::string_view picture) {
  return picture.starts_with("data:image/") && picture.size() > 10 && picture.size() <= kGalleryPictureMost;
}

}  // namespace doskel::app
