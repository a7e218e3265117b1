// The account double's site: each account's handle, published pages and
// the files its pages name, kept by SHA-256. It answers GET /v1/site/me,
// POST /v1/site/files/missing, PUT /v1/site/files/<sha256> (the digest must
// be the body's), PUT and DELETE /v1/site/apps/<slug> ("?data=delete"
// noted) and PUT /v1/site/handle, and keeps what it received for the tests
// to read back. A scripted answer of the double still wins over these.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account_double/store_side.hpp"
#include "store/store/records/account.hpp"

namespace doskel::testing {

struct SitePageSeen {
  store::SitePage page;  // as answered
  store::ojson body;     // the PUT's body as received
};

class SiteSide {
 public:
  // The base address of the pages, as GET /v1/site/me names it.
  static constexpr const char* kSite = "https://pages.example.org/";

  // The answer to a site request; none for any other path. `account` is
  // the one the bearer stands for (none: answered 401).
  std::optional<StoreSideAnswer> answer(const std::string& method, const std::string& path,
                                        const std::string& query, const std::string& body,
                                        const std::optional<store::AuthUser>& account);

  // What the tests read and arrange, by account id.
  std::optional<std::string> handle_of(const std::string& account);
  void set_handle(const std::string& account, std::optional<std::string> handle);
  // In site order (the order first published).
  std::vector<SitePageSeen> pages_of(const std::string& account);
  void add_page(const std::string& account, store::SitePage page);
  // The files of the account's site, by digest.
  std::map<std::string, std::string> files_of(const std::string& account);
  // The slugs unpublished with their data, in order.
  std::vector<std::string> data_deleted(const std::string& account);

 private:
  struct Site {
    std::optional<std::string> handle;
    std::vector<SitePageSeen> pages;
    std::map<std::string, std::string> files;
    std::vector<std::string> data_deleted;
  };
  StoreSideAnswer put_page(Site& site, const std::string& slug, const std::string& body);

  std::mutex lock_;
  std::map<std::string, Site> sites_;
  std::int64_t clock_ = 1'700'000'000;
};

}  // namespace doskel::testing
