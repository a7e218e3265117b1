#include "account_double/gun_side.hpp"

namespace doskel::testing {

namespace {

using store::ojson;

StoreSideAnswer gun_reply(int status, std::string body, std::string type = "application/json") {
  return StoreSideAnswer{status, std::move(body), std::move(type)};
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `key` in a query as sent, percent-decoded ("+" a space).
std::optional<std::string> query_value(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    if (pair.starts_with(key + "=")) {
      std::string out;
      for (std::size_t i = key.size() + 1; i < pair.size(); ++i) {
        if (pair[i] == '%' && i + 2 < pair.size() && hex_digit_value(pair[i + 1]) >= 0 &&
            hex_digit_value(pair[i + 2]) >= 0) {
          out += static_cast<char>(hex_digit_value(pair[i + 1]) * 16 + hex_digit_value(pair[i + 2]));
          i += 2;
        } else {
          out += pair[i] == '+' ? ' ' : pair[i];
        }
      }
      return out;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<StoreSideAnswer> GunSide::answer(const std::string& method, const std::string& path,
                                               const std::string& query, const std::string& body,
                                               const std::optional<store::AuthUser>& account,
                                               const std::map<std::string, store::AuthUser>& accounts) {
  const std::string call = method + " " + path;
  if (call != "PUT /v1/gun/key" && call != "GET /v1/gun/pair" && call != "GET /v1/gun/keys" &&
      call != "POST /v1/gun/spaces")
    return std::nullopt;
  if (!account) return gun_reply(401, "not signed in", "text/plain");
  std::lock_guard guard(lock_);
  if (call == "PUT /v1/gun/key") {
    const ojson sent = ojson::parse(body, nullptr, false);
    if (!sent.is_object() || !sent.contains("pair") || !sent.at("pair").is_object())
      return gun_reply(400, "A key pair is needed.", "text/plain");
    keys_[account->id] = sent;
    return gun_reply(204, "");
  }
  if (call == "GET /v1/gun/pair") {
    const auto kept = keys_.find(account->id);
    if (kept == keys_.end()) return gun_reply(404, "no pair", "text/plain");
    return gun_reply(200, kept->second.at("pair").dump());
  }
  if (call == "GET /v1/gun/keys") {
    const std::string email = query_value(query, "email").value_or("");
    for (const auto& [token, user] : accounts) {
      if (user.email != email) continue;
      const auto kept = keys_.find(user.id);
      if (kept == keys_.end()) break;
      return gun_reply(200, ojson({{"pub", kept->second.value("pub", ojson())},
                                   {"epub", kept->second.value("epub", ojson())},
                                   {"name", user.name}})
                                .dump());
    }
    return gun_reply(404, "nobody", "text/plain");
  }
  const ojson sent = ojson::parse(body, nullptr, false);
  if (!sent.is_object() || !sent.contains("uid") || !sent.at("uid").is_string())
    return gun_reply(400, "A uid is needed.", "text/plain");
  spaces_[account->id].insert(sent.at("uid").get<std::string>());
  return gun_reply(204, "");
}

std::optional<std::string> GunSide::pair_of(const std::string& account) {
  std::lock_guard guard(lock_);
  const auto kept = keys_.find(account);
  if (kept == keys_.end()) return std::nullopt;
  return kept->second.at("pair").dump();
}

void GunSide::forget_pair(const std::string& account) {
  std::lock_guard guard(lock_);
  keys_.erase(account);
}

std::set<std::string> GunSide::spaces_of(const std::string& account) {
  std::lock_guard guard(lock_);
  const auto kept = spaces_.find(account);
  return kept == spaces_.end() ? std::set<std::string>() : kept->second;
}

std::string health_with_gun_relay(const std::optional<std::string>& relay,
                                  const std::optional<std::string>& arbiter) {
  ojson health = {{"name", "brisel-server"}, {"version", "1.4.0"}, {"protocol", 2}};
  if (relay) health["gun_relay"] = *relay;
  if (arbiter) health["gun_arbiter"] = *arbiter;
  return health.dump();
}

}  // namespace doskel::testing
