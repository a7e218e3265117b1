#include "app/library/apps_page_fallback.hpp"

#include <algorithm>
#include <sstream>

#include "app/library/open_library_app.hpp"
#include "base/text/case.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {

constexpr std::uint64_t kMostPerPage = 1000;

// An app whose category the library does not know counts as "other"; with
// no known list, only an app without one does.
std::string effective_category(const store::AppSummary& app, const std::vector<std::string>& categories) {
  if (!app.category) return "other";
  if (categories.empty() || std::ranges::find(categories, *app.category) != categories.end())
    return *app.category;
  return "other";
}

std::vector<std::string> query_words(const std::string& q) {
  std::vector<std::string> words;
  std::istringstream in(q);
  for (std::string word; in >> word;) words.push_back(unicode_lower_lossy(word));
  return words;
}

bool matches(const store::AppsQuery& query, const std::vector<std::string>& categories,
             const std::vector<std::string>& words, const store::AppSummary& app) {
  if (!query.category.empty() && effective_category(app, categories) != query.category) return false;
  if (query.kind == "mine" && app.downloaded) return false;
  if (query.kind == "downloaded" && !app.downloaded) return false;
  if (words.empty()) return true;
  const std::string text = unicode_lower_lossy(app.title + " " + app.prompt);
  return std::ranges::all_of(words, [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// Negative when a comes first, positive when b does, 0 for a tie.
int compare_by_sort(const std::string& sort, const store::AppSummary& a, const store::AppSummary& b) {
  auto descending = [](std::int64_t x, std::int64_t y) { return x > y ? -1 : x < y ? 1 : 0; };
  if (sort == "newest") return descending(a.created_at, b.created_at);
  if (sort == "used") {
    if (int c = descending(a.use_count, b.use_count)) return c;
    return descending(a.last_used_at, b.last_used_at);
  }
  if (sort == "name") {
    const auto x = lower_chars(a.title), y = lower_chars(b.title);
    return x < y ? -1 : y < x ? 1 : 0;
  }
  return descending(a.last_used_at, b.last_used_at);
}

}  // namespace

store::AppsPage fallback_apps_page(const store::AppsQuery& query, const std::vector<std::string>& categories,
                                   std::vector<store::AppSummary> apps) {
  store::AppsPage page;
  page.all = apps.size();
  const auto words = query_words(query.q);
  std::erase_if(apps, [&](const store::AppSummary& app) { return !matches(query, categories, words, app); });
  page.total = apps.size();

  const std::string& sort = query.sort;
  std::ranges::sort(apps, [&](const store::AppSummary& a, const store::AppSummary& b) {
    if (a.downloaded != b.downloaded) return !a.downloaded;
    if (int c = compare_by_sort(sort, a, b)) return c < 0;
    return a.id > b.id;
  });

  const std::uint64_t size = std::clamp<std::uint64_t>(query.limit.value_or(kMostPerPage), 1, kMostPerPage);
  const std::uint64_t start = std::min<std::uint64_t>(query.offset, apps.size());
  const std::uint64_t end = std::min<std::uint64_t>(apps.size(), start + std::min(size, apps.size() - start));
  for (std::uint64_t i = start; i < end; ++i) {
    apps[i].prompt = std::string(store::chain_first_request(apps[i].prompt));
    page.apps.push_back(std::move(apps[i]));
  }
  if (query.offset < page.total && query.offset + page.apps.size() < page.total)
    page.next = query.offset + page.apps.size();
  return page;
}

}  // namespace doskel::app
