#include "store/search/rank_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <system_error>
#include <thread>

#include "store/search/fuzzy_scorer.hpp"

namespace doskel::store {

namespace {

// Below this many candidates a second thread costs more than it saves.
constexpr std::size_t kCandidatesPerThread = 1000;
constexpr std::size_t kMostThreads = 4;

// The larger of two scores, a side that is not a number losing.
float max_score(float running, float next) {
  if (std::isnan(next)) return running;
  if (std::isnan(running)) return next;
  return running > next ? running : next;
}

using Candidates = std::vector<AppSummary>::iterator;

std::vector<Ranked> score_range(const FuzzyText& asked, Candidates begin, Candidates end, float threshold) {
  std::vector<Ranked> kept;
  for (auto app = begin; app != end; ++app) {
    float score = fuzzy_score(asked, fuzzy_text(app->title));
    // A chain of one request is read once.
    const std::string_view first = chain_first_request(app->prompt);
    const float on_first = fuzzy_score(asked, fuzzy_text(first));
    score = max_score(score, on_first);
    score = max_score(
        score, first.size() == app->prompt.size() ? on_first : fuzzy_score(asked, fuzzy_text(app->prompt)));
    if (std::isnan(score) || !(score >= threshold)) continue;
    kept.push_back(Ranked{std::move(*app), score});
  }
  return kept;
}

}  // namespace

std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold) {
  // The request is read once.
  const FuzzyText asked = fuzzy_text(request);
  // Scoring is pure and takes microseconds an app, most of a ranking's time:
  // a long list is scored in equal slices on a few threads, and the slices
  // are joined in candidate order.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(candidates.size() / kCandidatesPerThread, 1, std::min(cores, kMostThreads));
  const auto slice = [&](std::size_t i) {
    return candidates.begin() + static_cast<std::ptrdiff_t>(candidates.size() * i / threads);
  };
  std::vector<std::future<std::vector<Ranked>>> others;
  // A thread that cannot be started leaves its slice and the ones after it
  // to this thread.
  try {
    for (std::size_t i = 1; i < threads; ++i)
      others.push_back(std::async(std::launch::async,
                                  [&, i] { return score_range(asked, slice(i), slice(i + 1), threshold); }));
  } catch (const std::system_error&) {
  }
  std::vector<Ranked> kept = score_range(asked, slice(0), slice(1), threshold);
  const auto append = [&kept](std::vector<Ranked> part) {
    kept.insert(kept.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  };
  for (auto& other : others) append(other.get());
  for (std::size_t i = others.size() + 1; i < threads; ++i)
    append(score_range(asked, slice(i), slice(i + 1), threshold));
  return kept;
}

}  // namespace doskel::store
