#include "store/search/rank_candidates.hpp"

#include <cmath>

#include "store/search/fuzzy_scorer.hpp"

namespace doskel::store {

namespace {

// The larger of two scores, a side that is not a number losing.
float max_score(float running, float next) {
  if (std::isnan(next)) return running;
  if (std::isnan(running)) return next;
  return running > next ? running : next;
}

}  // namespace

std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold) {
  std::vector<Ranked> kept;
  // The request is read once; a chain of one request is read once too.
  const FuzzyText asked = fuzzy_text(request);
  for (auto& app : candidates) {
    float score = fuzzy_score(asked, fuzzy_text(app.title));
    const std::string_view first = chain_first_request(app.prompt);
    const float on_first = fuzzy_score(asked, fuzzy_text(first));
    score = max_score(score, on_first);
    score = max_score(
        score, first.size() == app.prompt.size() ? on_first : fuzzy_score(asked, fuzzy_text(app.prompt)));
    if (std::isnan(score) || !(score >= threshold)) continue;
    kept.push_back(Ranked{std::move(app), score});
  }
  return kept;
}

}  // namespace doskel::store
