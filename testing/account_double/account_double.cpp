#include "account_double/account_double.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace doskel::testing {

namespace {

// Changes ASCII letters only, whatever the locale. Header names are stored through it, so a lookup
// of "authorization" succeeds however the client spelled it.
std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::filesystem::path make_certificate() {
  std::string folder = (std::filesystem::temp_directory_path() / "account-double-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `folder` holds the real name only after this call.
  if (!mkdtemp(folder.data())) throw std::runtime_error("account double: no folder for its certificate");
  const std::filesystem::path dir(folder);
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=account-double -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
      (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("account double: openssl failed");
  return dir;
}

constexpr const char* kDefaultHealth = R"({"name":"brisel-server","version":"1.4.0","protocol":2})";

}  // namespace

// Binds before the thread starts, so port_ is settled by the time anyone can ask for base(), and
// returns only once the server reports that it is running.
AccountDouble::AccountDouble(bool https, std::uint16_t port) : https_(https), health_(kDefaultHealth) {
  if (https) {
    cert_dir_ = make_certificate();
    server_ = std::make_unique<httplib::SSLServer>((cert_dir_ / "cert.pem").c_str(),
                                                   (cert_dir_ / "key.pem").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // One handler takes every path of the methods registered below; the routing is done in serve.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Port 0 lets the system choose a free port; another value asks for exactly that one.
  port_ = static_cast<std::uint16_t>(port == 0 ? server_->bind_to_any_port("127.0.0.1")
                                               : (server_->bind_to_port("127.0.0.1", port) ? port : -1));
  if (port_ == 0) throw std::runtime_error("account double: could not listen");
  // listen_after_bind blocks until stop() is called, hence the separate thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: stop() makes the listening call return, and only then can join() finish. The
// certificate folder goes last, when the server no longer runs, and a failed removal is ignored so
// that the destructor does not throw.
AccountDouble::~AccountDouble() {
  server_->stop();
  thread_.join();
  if (!cert_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(cert_dir_, ignored);
  }
}

std::string AccountDouble::base() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Empty for plain HTTP, where there is no certificate to check.
std::string AccountDouble::ca_file() const {
  return https_ ? (cert_dir_ / "cert.pem").string() : std::string();
}

void AccountDouble::set_health(std::string body) {
  std::lock_guard guard(lock_);
  health_ = std::move(body);
}

// The key is the method, a space and the path without its query, as in "GET /v1/health". The
// method's case counts. A second script for the same key replaces the first, and a script keeps
// answering until it is removed.
void AccountDouble::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  scripts_[method + " " + path] = std::move(answer);
}

void AccountDouble::unscript(const std::string& method, const std::string& path) {
  std::lock_guard guard(lock_);
  scripts_.erase(method + " " + path);
}

// `token` is what follows "Bearer " in the header. Several tokens may stand for one account, as
// the data kept for it goes by the user's id.
void AccountDouble::add_account(const std::string& token, store::AuthUser user) {
  std::lock_guard guard(lock_);
  accounts_[token] = std::move(user);
}

// The watcher is called from serve with lock_ held, before the answer is made. It should return
// quickly and must not wait for another request, which would need the same lock.
void AccountDouble::watch(std::function<void(const SeenRequest&)> watcher) {
  std::lock_guard guard(lock_);
  watcher_ = std::move(watcher);
}

std::vector<SeenRequest> AccountDouble::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Takes no lock itself: requests() does and returns a copy, so the entries can be moved out of it.
// The path is compared without the query.
std::vector<SeenRequest> AccountDouble::requests_to(const std::string& path) const {
  std::vector<SeenRequest> found;
  for (SeenRequest& seen : requests())
    if (seen.path == path) found.push_back(std::move(seen));
  return found;
}

// Returns false for a control path it does not know, and serve then treats the request like any
// other. Calls handled here return before the recording step, so they do not show up in
// requests().
bool AccountDouble::serve_control(const httplib::Request& request, httplib::Response& response) {
  // Parsing does not throw: malformed JSON gives a value that is not an object, for which text()
  // answers an empty string. An empty body is read as {} so that defaults apply.
  const auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
  const auto text = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
  };
  if (request.path == "/_double/script" && request.method == "POST") {
    ScriptedAnswer answer;
    answer.status = body.value("status", 200);
    answer.body = text("body");
    // Set only when given, so that otherwise the default of ScriptedAnswer stands.
    if (body.contains("content_type")) answer.content_type = text("content_type");
    if (body.contains("headers") && body["headers"].is_object())
      for (const auto& [name, value] : body["headers"].items()) answer.headers.emplace_back(name, value);
    script(text("method"), text("path"), std::move(answer));
  } else if (request.path == "/_double/script" && request.method == "DELETE") {
    std::lock_guard guard(lock_);
    scripts_.erase(text("method") + " " + text("path"));
  } else if (request.path == "/_double/account" && request.method == "POST") {
    add_account(text("token"), store::AuthUser{text("id"), text("email"), text("name"),
                                               store::read_account_role(text("role"))});
  } else if (request.path == "/_double/requests" && request.method == "GET") {
    // An absent parameter reads as empty, which lists all requests.
    const std::string wanted = request.get_param_value("path");
    nlohmann::json listed = nlohmann::json::array();
    for (const SeenRequest& seen : requests())
      if (wanted.empty() || seen.path == wanted)
        listed.push_back({{"method", seen.method},
                          {"path", seen.path},
                          {"headers", seen.headers},
                          {"body", seen.body},
                          {"account", seen.account}});
    // Recorded bodies can hold any bytes, and a strict dump throws on invalid UTF-8; here such
    // bytes are replaced.
    response.set_content(listed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
    return true;
  } else {
    // The sides' own controls (the gallery's picture counts) are theirs to answer.
    return false;
  }
  response.status = 204;
  return true;
}

void AccountDouble::serve(const httplib::Request& request, httplib::Response& response) {
  if (controlled_ && request.path.starts_with("/_double/") && serve_control(request, response)) return;
  SeenRequest seen{request.method, request.path, {}, {}, request.body, {}};
  // Taken from the raw target, so the query stays percent-encoded as the client sent it.
  if (const auto mark = request.target.find('?'); mark != std::string::npos)
    seen.query = request.target.substr(mark + 1);
  // When a header is repeated, the last value wins.
  for (const auto& [name, value] : request.headers) seen.headers[lower_case(name)] = value;

  std::optional<ScriptedAnswer> scripted;
  std::optional<store::AuthUser> account;
  std::string health;
  std::map<std::string, store::AuthUser> accounts_snapshot;
  {
    std::lock_guard guard(lock_);
    // An unknown token leaves `account` empty, the same as no token at all. The 7 is the length of
    // "Bearer ", which must match in case.
    if (const auto bearer = seen.headers.find("authorization");
        bearer != seen.headers.end() && bearer->second.starts_with("Bearer "))
      if (const auto found = accounts_.find(bearer->second.substr(7)); found != accounts_.end()) {
        account = found->second;
        seen.account = found->second.id;
      }
    // Recorded before any answer is sent, so a request whose answer is delayed or cut short is in
    // the log too.
    requests_.push_back(seen);
    if (const auto found = scripts_.find(request.method + " " + request.path); found != scripts_.end())
      scripted = found->second;
    health = health_;
    // The sides get this copy, since they run after the lock is released.
    accounts_snapshot = accounts_;
    if (watcher_) watcher_(seen);
  }

  // Each side returns nothing for a call that is not its own, which passes the request to the
  // next; the first to answer wins, so the order decides between overlapping paths. serve_account
  // differs in that it fills the response itself and returns true.
  if (!scripted) {
    if (request.method == "GET" && request.path == "/v1/health") {
      response.set_content(health, "application/json");
    } else if (request.method == "GET" && request.path == "/v1/auth/me") {
      if (account) {
        response.set_content(store::to_json(*account).dump(), "application/json");
      } else {
        response.status = 401;
        response.set_content("not signed in", "text/plain");
      }
    } else if (auto inbox = inbox_side_.answer(request.method, request.path, seen.query, request.body,
                                               account, accounts_snapshot, store_side_)) {
      response.status = inbox->status;
      response.set_content(std::move(inbox->body), inbox->content_type);
    } else if (auto gun = gun_side_.answer(request.method, request.path, seen.query, request.body, account,
                                           accounts_snapshot)) {
      response.status = gun->status;
      response.set_content(std::move(gun->body), gun->content_type);
    } else if (auto site =
                   site_side_.answer(request.method, request.path, seen.query, request.body, account)) {
      response.status = site->status;
      response.set_content(std::move(site->body), site->content_type);
    } else if (auto grouped = group_side_.answer(request.method, request.path, request.body, account,
                                                 accounts_snapshot, store_side_)) {
      response.status = grouped->status;
      response.set_content(std::move(grouped->body), grouped->content_type);
    } else if (auto gallery = gallery_side_.answer(request.method, request.path, seen.query, request.body,
                                                   account, accounts_snapshot, store_side_)) {
      response.status = gallery->status;
      response.set_content(std::move(gallery->body), gallery->content_type);
    } else if (serve_account(seen, account, response)) {
    } else if (auto stored = store_side_.answer(request.method, request.path, seen.headers, request.body,
                                                seen.account)) {
      response.status = stored->status;
      response.set_content(std::move(stored->body), stored->content_type);
    } else {
      response.status = 404;
      response.set_content("no such endpoint", "text/plain");
    }
    return;
  }

  const ScriptedAnswer answer = *scripted;
  // lock_ is free by now, so a slow scripted answer does not hold up other requests.
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // Adds the header only; the script must choose the redirect status itself.
  if (!answer.redirect_to.empty()) response.set_header("Location", answer.redirect_to);
  if (answer.cut_after) {
    const std::size_t sent = std::min(*answer.cut_after, answer.body.size());
    // The full length is announced but only `sent` bytes are written: with a body of 10 and
    // cut_after 4, the client expects 10 bytes and gets 4. The lambda owns a copy of the body
    // because it runs after serve has returned.
    response.set_content_provider(
        answer.body.size(), answer.content_type,
        [body = answer.body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent) sink.write(body.data() + offset, sent - offset);
          // Ending here closes the connection short of the announced length.
          return false;
        });
  } else if (answer.trickle_bytes > 0) {
    // The provider is called again with a growing offset until the whole body is out. A body of 10
    // with trickle_bytes 4 goes out as 4, 4 and 2, with a pause before the second and third piece.
    response.set_content_provider(
        answer.body.size(), answer.content_type,
        [body = answer.body, piece = answer.trickle_bytes, pause = answer.trickle_pause](
            std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) std::this_thread::sleep_for(pause);
          const std::size_t count = std::min(piece, body.size() - offset);
          return sink.write(body.data() + offset, count);
        });
  } else {
    response.set_content(answer.body, answer.content_type);
  }
}

// Returns false, with the response untouched, for calls outside its list, so that serve can go on
// to the store side. A listed call without a signed-in account gets a 401.
bool AccountDouble::serve_account(const SeenRequest& seen, const std::optional<store::AuthUser>& account,
                                  httplib::Response& response) {
  const std::string call = seen.method + " " + seen.path;
  // Each entry needs its own branch below. The final else handles "DELETE /v1/account" without
  // testing for it, so an entry added here alone would run the account deletion.
  static const std::vector<std::string> kAccountCalls{
      "GET /v1/account/avatar", "PUT /v1/account/avatar", "DELETE /v1/account/avatar",
      "GET /v1/account/usage",  "GET /v1/account/data",   "GET /v1/account/library",
      "GET /v1/billing",        "POST /v1/billing/link",  "POST /v1/auth/resend-confirmation",
      "DELETE /v1/account"};
  if (std::find(kAccountCalls.begin(), kAccountCalls.end(), call) == kAccountCalls.end()) return false;
  if (!account) {
    response.status = 401;
    response.set_content("not signed in", "text/plain");
    return true;
  }
  const auto json_answer = [&](const nlohmann::ordered_json& body) {
    response.set_content(body.dump(), "application/json");
  };
  // Held until the return, as the branches read and change avatars_ and accounts_. Code below must
  // therefore not call members that take lock_; base() takes none.
  std::lock_guard guard(lock_);
  if (call == "GET /v1/account/avatar") {
    const auto found = avatars_.find(account->id);
    if (found == avatars_.end()) {
      response.status = 204;
    } else {
      response.set_content(found->second.second, found->second.first);
    }
  } else if (call == "PUT /v1/account/avatar") {
    const auto type = seen.headers.find("content-type");
    // Keyed by account id, so all tokens of an account share one picture. The content type is kept
    // beside the bytes and sent back with them.
    avatars_[account->id] = {type == seen.headers.end() ? "" : type->second, seen.body};
    response.status = 204;
  } else if (call == "DELETE /v1/account/avatar") {
    if (avatars_.erase(account->id) == 0) {
      response.status = 404;
      response.set_content("There is no picture to remove.", "text/plain");
    } else {
      response.status = 204;
    }
  } else if (call == "GET /v1/account/usage") {
    json_answer({{"requests", 0}, {"tokens", 0}});
  } else if (call == "GET /v1/account/data") {
    json_answer({{"account", store::to_json(*account)}});
  } else if (call == "GET /v1/account/library") {
    // Reuses the store side's export for this account instead of building a second one; no answer
    // from it becomes a 500.
    auto exported = store_side_.answer("GET", "/v1/export", seen.headers, "", account->id);
    response.status = exported ? exported->status : 500;
    if (exported) response.set_content(std::move(exported->body), exported->content_type);
  } else if (call == "GET /v1/billing") {
    json_answer(
        {{"payments", true}, {"plan", "free"}, {"balance", 0}, {"plan_credit", 0}, {"bought_credit", 0}});
  } else if (call == "POST /v1/billing/link") {
    json_answer({{"url", base() + "/pay"}});
  } else if (call == "POST /v1/auth/resend-confirmation") {
    response.status = 204;
  } else {
    const auto body = nlohmann::ordered_json::parse(seen.body, nullptr, false);
    // The body must repeat the account's address exactly, including case. is_object() comes first
    // because value() throws on anything else, such as the result of a failed parse.
    if (!body.is_object() || body.value("email", "") != account->email) {
      response.status = 403;
      response.set_content("That is not the e-mail address of this account.", "text/plain");
    } else {
      // Removes every token of the account, not just the one used, so later calls with any of them
      // count as signed out. erase() returns the next valid position, which keeps the loop going;
      // `account` is serve's own copy and outlives the entry.
      for (auto it = accounts_.begin(); it != accounts_.end();)
        it = it->second.id == account->id ? accounts_.erase(it) : std::next(it);
      avatars_.erase(account->id);
      response.status = 204;
    }
  }
  return true;
}

}  // namespace doskel::testing
