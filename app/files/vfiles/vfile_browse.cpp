#include "app/files/vfiles/vfile_browse.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/store/records/list_orders.hpp"

namespace doskel::app {

std::uint64_t list_limit(std::optional<std::uint64_t> limit) {
  return std::min(limit.value_or(kMaxListedFiles), kMaxListedFiles);
}

std::uint64_t page_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kMaxPageFiles;
  return std::clamp<std::uint64_t>(*limit, 1, kMaxPageFiles);
}

Result<store::ojson> list_vfiles(store::Store& store, const std::string& query,
                                 std::optional<std::uint64_t> limit) {
  TRY(files, store.vfile_list(std::string(trim_unicode_space(query)), "", "", list_limit(limit)));
  store::ojson out = store::ojson::array();
  for (const auto& file : files) out.push_back(store::to_json(file));
  return out;
}

Result<store::VFilePage> fallback_vfile_page(store::Store& store, const store::VFileQuery& query) {
  std::vector<store::VFile> files;
  if (!query.q.empty()) {
    TRY(found, store.vfile_list(query.q, "", "", kMaxListedFiles));
    files = std::move(found);
  } else {
    const auto folder = query.folder && *query.folder != 0 ? query.folder : std::nullopt;
    TRY(found, store.vfile_folder(folder));
    files = std::move(found);
  }
  std::stable_sort(files.begin(), files.end(), [&](const store::VFile& a, const store::VFile& b) {
    return store::compare_files(a, b, query.sort, query.desc) < 0;
  });
  store::VFilePage page;
  page.total = files.size();
  const std::uint64_t start = std::min<std::uint64_t>(query.offset, files.size());
  const std::uint64_t end = std::min<std::uint64_t>(files.size(), start + page_limit(query.limit));
  page.files.assign(files.begin() + static_cast<std::ptrdiff_t>(start),
                    files.begin() + static_cast<std::ptrdiff_t>(end));
  const std::uint64_t next = query.offset + page.files.size();
  if (next < page.total) page.next = next;
  return page;
}

Result<store::ojson> browse_vfiles(store::Store& store, store::VFileQuery query) {
  TRY(folders, store.vfolders());
  query.q = std::string(trim_unicode_space(query.q));
  auto page = store.vfile_page(query);
  // The store's own failure is never shown: the listing stands in for it.
  if (!page) {
    TRY(made, fallback_vfile_page(store, query));
    page = std::move(made);
  }
  store::ojson files = store::ojson::array();
  for (const auto& file : page->files) files.push_back(store::to_json(file));
  store::ojson folder_list = store::ojson::array();
  for (const auto& folder : folders) folder_list.push_back(store::to_json(folder));
  store::ojson out = store::ojson::object();
  out["files"] = std::move(files);
  out["folders"] = std::move(folder_list);
  out["next"] = page->next ? store::ojson(*page->next) : store::ojson(nullptr);
  out["total"] = page->total;
  return out;
}

}  // namespace doskel::app
