// The score filter of ranking library apps against a request.
#pragma once

#include <string_view>
#include <vector>

#include "store/store/records/apps.hpp"

namespace doskel::store {

// The first request of a chain: the text before the first " → ", or the
// whole chain.
std::string_view chain_first_request(std::string_view chain);

// Each candidate scored against the request on its title, its first request
// and its whole chain, the best of the three kept when it reaches the
// threshold; in candidate order.
std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold);

}  // namespace doskel::store
