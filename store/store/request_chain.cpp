/*
 * Cuts and extends request chains as text: the first request comes back as a view into the
 * caller's characters, an extended chain as a new string.
 */
#include "store/store/request_chain.hpp"

namespace doskel::store {

std::string_view chain_first_request(std::string_view chain) {
  const std::size_t at = chain.find(kChainSeparator);
  return at == std::string_view::npos ? chain : chain.substr(0, at);
}

std::string chain_append(std::string_view chain, std::string_view request) {
  std::string out(chain);
  out += kChainSeparator;
  out += request;
  return out;
}

}  // namespace doskel::store
