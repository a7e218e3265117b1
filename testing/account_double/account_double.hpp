// A stand-in for the account server, which cannot run here: an HTTP or
// HTTPS peer on 127.0.0.1 that speaks the server's wire format. It answers
// GET /v1/health and GET /v1/auth/me itself; tests script any path's answer
// (status, headers, body, a delay, a body trickled out in pieces, a
// connection cut mid-answer, a redirect) and read back every request.
// Bearer tokens stand for accounts, each with its role, and each account
// has a library of its own behind the library paths (store_side.hpp) and
// an inbox that the others send apps to (inbox_side.hpp), groups they
// share apps in (group_side.hpp), a key pair and spaces for peer sharing
// (gun_side.hpp), a site of published pages (site_side.hpp), and the
// public gallery of the apps each account made public (gallery_side.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account_double/group_side.hpp"
#include "account_double/gun_side.hpp"
#include "account_double/gallery_side.hpp"
#include "account_double/inbox_side.hpp"
#include "account_double/site_side.hpp"
#include "account_double/store_side.hpp"
#include "store/store/records/account.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace doskel::testing {

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of this many bytes with this pause between
  // them (0: at once).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // Announces the whole body, sends this many bytes of it and closes.
  std::optional<std::size_t> cut_after;
  // Answers `status` (a 3xx) with this Location.
  std::string redirect_to;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;                           // as sent, without "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The account the bearer token stands for; empty without one.
  std::string account;
};

class AccountDouble {
 public:
  // With `https`, a certificate for 127.0.0.1 and "localhost" is made in a
  // folder of its own; `ca_file()` is the file a client trusts.
  explicit AccountDouble(bool https = false, std::uint16_t port = 0);
  ~AccountDouble();
  AccountDouble(const AccountDouble&) = delete;
  AccountDouble& operator=(const AccountDouble&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base() const;
  std::string ca_file() const;

  // The health answer; by default a server of this product speaking protocol 2.
  void set_health(std::string body);
  // Answers `method` on `path` (exact, without the query) so from now on.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
  // Answers `method` on `path` as if it had never been scripted.
  void unscript(const std::string& method, const std::string& path);
  // The bearer "Bearer <token>" stands for this account.
  void add_account(const std::string& token, store::AuthUser user);
  // Lets a test in another process script answers and read requests over
  // HTTP, under "/_double/" (never recorded as requests themselves):
  // POST "/_double/script" {method, path, status, headers: {name: value},
  // body, content_type} scripts, DELETE "/_double/script" {method, path}
  // drops a script, POST "/_double/account" {token, id, email, name, role}
  // adds an account, GET "/_double/requests?path=<path>" lists the requests
  // to a path as [{method, path, headers, body, account}].
  void take_control_over_http() { controlled_ = true; }

  // Called with each request as it arrives, on the server's threads.
  void watch(std::function<void(const SeenRequest&)> watcher);

  std::vector<SeenRequest> requests() const;
  // The requests to one path, in order.
  std::vector<SeenRequest> requests_to(const std::string& path) const;

  // The library of an account (by its id), as the server keeps it.
  std::shared_ptr<store::SqliteStore> library_of(const std::string& account) {
    return store_side_.library_of(account);
  }
  // Peer sharing's keys and spaces, as the server keeps them.
  GunSide& gun() { return gun_side_; }
  // The accounts' sites: handles, pages and files.
  SiteSide& site() { return site_side_; }
  // Tile pictures of the gallery wait this long before they are answered.
  void set_thumb_pause(std::chrono::milliseconds pause) { gallery_side_.set_thumb_pause(pause); }

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  // The account's own paths (picture, usage, data, billing, confirmation
  // mail, deletion) for a known bearer; false for any other path.
  bool serve_account(const SeenRequest& seen, const std::optional<store::AuthUser>& account,
                     httplib::Response& response);
  // The double's own control paths; false for one it does not know.
  bool serve_control(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path cert_dir_;
  std::uint16_t port_ = 0;
  bool https_ = false;
  bool controlled_ = false;
  std::thread thread_;
  mutable std::mutex lock_;
  std::string health_;
  std::map<std::string, ScriptedAnswer> scripts_;  // "GET /v1/x"
  std::map<std::string, store::AuthUser> accounts_;
  std::vector<SeenRequest> requests_;
  std::function<void(const SeenRequest&)> watcher_;
  StoreSide store_side_;
  InboxSide inbox_side_;
  GunSide gun_side_;
  SiteSide site_side_;
  GroupSide group_side_;
  GallerySide gallery_side_;
  std::map<std::string, std::pair<std::string, std::string>> avatars_;  // account: type, bytes
};

}  // namespace doskel::testing
