// The score filter of ranking library apps against a request.
#pragma once

#include <string_view>
#include <vector>

#include "store/store/records/apps.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::store {

// Each candidate scored against the request on its title, its first request
// and its whole chain, the best of the three kept when it reaches the
// threshold; in candidate order.
std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold);

}  // namespace doskel::store
