/*
 * Turns answer text into JSON values, and those values into account records. parse_answer tries a
 * quick reader first and falls back on a SAX pass whose handler builds the value and words the
 * errors. The hand-written readers for polls, inbox apps and remote call answers are reached
 * through the `read` member of their Shape, and use the generic record reader for the parts that a
 * field table describes. Errors grow from the inside out: a reader appends " at `key`" to the
 * message it got from the value below.
 */
#include "store/store/records/account.hpp"

#include <algorithm>
#include <array>

#include "base/try.hpp"
#include "store/store/records/quick_json.hpp"

namespace doskel::store {

namespace {

// Builds an answer's value in one pass, refusing nesting past the limit and
// telling text after the value from a value that is itself broken. A key
// given twice stays twice in its object, so a record's reader can refuse a
// key it names (and skip one it does not).
struct AnswerBuilder : nlohmann::json_sax<ojson> {
  ojson root;
  // These pointers stay valid because new values go into the innermost open container alone: a
  // parent's storage cannot move while one of its children is still open.
  std::vector<ojson*> open_values;  // the arrays and objects not closed yet
  // Set by key() and moved out by place() for the very next value, so keys of a nested object can
  // reuse it.
  std::string pending_key;
  bool value_done = false;
  std::string error;
  std::size_t error_at = std::string::npos;  // byte offset, when known

  // Stores the value in the innermost open container, or as the root, and returns its final
  // address, which open() needs to fill it later.
  ojson* place(ojson&& value) {
    if (open_values.empty()) {
      root = std::move(value);
      return &root;
    }
    ojson& parent = *open_values.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The map's own insert would fold a repeated key into one entry.
    auto& entries = static_cast<ojson::object_t::Container&>(parent.get_ref<ojson::object_t&>());
    entries.emplace_back(std::move(pending_key), std::move(value));
    return &entries.back().second;
  }
  bool scalar(ojson&& value) {
    place(std::move(value));
    if (open_values.empty()) value_done = true;
    return true;
  }
  bool null() override { return scalar(ojson(nullptr)); }
  bool boolean(bool v) override { return scalar(ojson(v)); }
  bool number_integer(number_integer_t v) override { return scalar(ojson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(ojson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(ojson(v)); }
  bool string(string_t& v) override { return scalar(ojson(std::move(v))); }
  bool binary(binary_t& v) override { return scalar(ojson::binary(std::move(v))); }
  bool open(ojson&& empty) {
    // With 128 values open the next one is refused before it is stored. Returning false ends the
    // parse without a call to parse_error, so error_at stays unset and this message carries no
    // place.
    if (open_values.size() + 1 > kAnswerDepthLimit) {
      error = "recursion limit exceeded";
      return false;
    }
    open_values.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    open_values.pop_back();
    if (open_values.empty()) value_done = true;
    return true;
  }
  bool start_object(std::size_t) override { return open(ojson::object()); }
  bool key(string_t& k) override {
    pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ojson::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The reader counts the byte it stopped on; the place named is that byte.
    error_at = position == 0 ? 0 : position - 1;
    // The root is already complete, so whatever the reader stumbled on comes after it, as the x in
    // "{} x".
    if (value_done) {
      error = "trailing characters";
      return false;
    }
    // The library's prefix and its own position are cut off, since parse_answer appends the place
    // itself.
    std::string text = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    if (const auto colon = text.find(": "); text.starts_with("[json.exception") && colon != std::string::npos)
      text = text.substr(colon + 2);
    error = text;
    return false;
  }
};

std::string place_in(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The index of a text is the value of its AccountRole, so both lists must keep the same order. The
// last entry is also the fallback in account_role_text.
constexpr std::array<std::string_view, 5> kRoleTexts = {"administrator", "power-user", "verified-user",
                                                        "user", "guest"};

// Inside a poll answer the role may also be its position in the list.
std::string read_poll_role(const ojson& v, AccountRole& out) {
  if (v.is_number_integer()) {
    // The unsigned test comes first so that a number above the signed range is not taken for a
    // negative one.
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)
      return "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected string or map";
    const auto n = v.get<std::uint64_t>();
    // Numbers past the list become Guest: 3 is User, while 4 and 7 are both Guest.
    out = static_cast<AccountRole>(std::min<std::uint64_t>(n, 4));
    return {};
  }
  if (v.is_object() && v.size() != 1) return "invalid value: map, expected map with a single key";
  if (!v.is_string() && !v.is_object()) return invalid_type(v, "string or map");
  return read_scalar(v, out);
}

// The one entry of `key` in an object: none when absent, an error when twice.
Result<const ojson*> entry_of(const ojson& object, const char* key) {
  // The pointer returned below leads into `object`, so it must not be used after that object
  // changes or goes away.
  if (auto e = duplicate_key_error(object, key); !e.empty()) return std::unexpected(Error(std::move(e)));
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

Result<ojson> parse_answer(std::string_view text) {
  // An empty result is not yet an error: the slower pass reads the text again and either builds
  // the value or finds the reason.
  if (auto quick = read_json_quickly(text, kAnswerDepthLimit)) return std::move(*quick);
  AnswerBuilder builder;
  const bool ok =
      ojson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    std::string reason = builder.error.empty() ? std::string("unreadable JSON") : builder.error;
    if (builder.error_at != std::string::npos) reason += place_in(text, builder.error_at);
    return std::unexpected(Error(std::move(reason)));
  }
  return std::move(builder.root);
}

AccountRole read_account_role(std::string_view text) {
  // The match is exact, so "Administrator" with a capital gives Guest, as does the empty text.
  for (std::size_t i = 0; i < kRoleTexts.size(); ++i)
    if (kRoleTexts[i] == text) return static_cast<AccountRole>(i);
  return AccountRole::Guest;
}

std::string_view account_role_text(AccountRole role) {
  const auto i = static_cast<std::size_t>(role);
  return i < kRoleTexts.size() ? kRoleTexts[i] : kRoleTexts.back();
}

std::string read_scalar(const ojson& v, AccountRole& out) {
  if (v.is_string()) {
    out = read_account_role(v.get_ref<const std::string&>());
    return {};
  }
  if (v.is_object()) {
    if (v.size() != 1) return "invalid value: map, expected map with a single key";
    const auto& [name, value] = *v.items().begin();
    // The object form carries no data, so {"user": null} is accepted and {"user": 1} is refused.
    if (!value.is_null()) return invalid_type(value, "unit");
    out = read_account_role(name);
    return {};
  }
  return invalid_type(v, "string or map");
}

ojson to_json(AccountRole role) { return ojson(std::string(account_role_text(role))); }

// The status decides which other keys are looked at: a pending poll is returned without a look at
// token, user or message, so broken values there go unnoticed.
Result<SignInPoll> read_sign_in_poll(const ojson& v) {
  if (!v.is_object()) return std::unexpected(Error(invalid_type(v, "internally tagged enum SignInPoll")));
  TRY(status, entry_of(v, "status"));
  if (!status) return std::unexpected(Error("missing field `status`"));
  if (!status->is_string()) return std::unexpected(Error(invalid_type(*status, "variant identifier")));
  const auto& tag = status->get_ref<const std::string&>();
  SignInPoll poll;
  if (tag == "pending") return poll;
  if (tag == "error") {
    poll.status = SignInPoll::Status::Error;
    TRY(message, entry_of(v, "message"));
    if (!message) return std::unexpected(Error("missing field `message`"));
    if (auto e = read_scalar(*message, poll.message); !e.empty())
      return std::unexpected(Error(e + " at `message`"));
    return poll;
  }
  if (tag != "ok")
    return std::unexpected(Error("unknown variant `" + tag + "`, expected one of `pending`, `ok`, `error`"));
  poll.status = SignInPoll::Status::Ok;
  TRY(token, entry_of(v, "token"));
  if (!token) return std::unexpected(Error("missing field `token`"));
  if (auto e = read_scalar(*token, poll.token); !e.empty()) return std::unexpected(Error(e + " at `token`"));
  TRY(user, entry_of(v, "user"));
  if (!user) return std::unexpected(Error("missing field `user`"));
  // The role of a polled user may also be a number; the rest of the user
  // follows the record's own rules.
  ojson plain_user = *user;
  AccountRole role = AccountRole::Administrator;
  bool has_role = false;
  if (plain_user.is_object()) {
    // The entry found points into plain_user, so the role must be read before the erase below
    // invalidates it.
    auto found = entry_of(plain_user, "role");
    if (!found) return std::unexpected(Error(found.error().message + " at `user`"));
    if (*found) {
      if (auto e = read_poll_role(**found, role); !e.empty())
        return std::unexpected(Error(e + " at `role` at `user`"));
      has_role = true;
      // AuthUser's own reader does not take a number here, so it sees the user without a role; the
      // role read above is put back once the rest has been read.
      plain_user.erase("role");
    }
  }
  auto read = read_record<AuthUser>(plain_user);
  if (!read) return std::unexpected(Error(read.error().message + " at `user`"));
  poll.user = std::move(*read);
  if (has_role) poll.user.role = role;
  return poll;
}

Windows default_windows() {
  Windows windows;
  windows.columns = 4;
  return windows;
}

// The same flat object is read twice, here for html and windows and then through InboxItem's
// table. Without a "windows" key the app keeps default_windows(). A bad html is reported before a
// bad item key.
Result<InboxApp> read_inbox_app(const ojson& v) {
  if (!v.is_object()) return std::unexpected(Error(invalid_type(v, "struct InboxApp")));
  InboxApp app;
  TRY(html, entry_of(v, "html"));
  if (!html) return std::unexpected(Error("missing field `html`"));
  if (auto e = read_scalar(*html, app.html); !e.empty()) return std::unexpected(Error(e + " at `html`"));
  TRY(windows, entry_of(v, "windows"));
  if (windows)
    if (auto e = read_value(*windows, app.windows); !e.empty())
      return std::unexpected(Error(e + " at `windows`"));
  auto item = read_record<InboxItem>(v);
  if (!item) return std::unexpected(item.error());
  app.item = std::move(*item);
  return app;
}

Result<RpcAnswer> read_rpc_answer(const ojson& v) {
  if (!v.is_object()) return std::unexpected(Error(invalid_type(v, "enum RpcAnswer")));
  // AnswerBuilder keeps a repeated key twice, so {"ok": 1, "ok": 2} has size 2 and is refused
  // here.
  if (v.size() != 1)
    return std::unexpected(Error("invalid length " + std::to_string(v.size()) +
                                 ", expected an object with the one key `ok` or `error`"));
  const auto& [key, value] = *v.items().begin();
  RpcAnswer answer;
  if (key == "ok") {
    // Success is told by the unset error, so {"ok": null} is a success whose result is null.
    answer.ok = value;
    return answer;
  }
  if (key != "error")
    return std::unexpected(Error("unknown variant `" + key + "`, expected `ok` or `error`"));
  WireError error;
  if (auto e = read_value(value, error); !e.empty()) return std::unexpected(Error(e + " at `error`"));
  answer.error = std::move(error);
  return answer;
}

Result<RpcAnswer> take_rpc_answer(ojson&& v) {
  // Just the successful shape is moved out; anything else goes to the copying reader, which words
  // the errors. Afterwards `v` still has its "ok" key, but with a moved-from value.
  if (v.is_object() && v.size() == 1 && v.begin().key() == "ok") {
    RpcAnswer answer;
    answer.ok = std::move(v.begin().value());
    return answer;
  }
  return read_rpc_answer(v);
}

ojson to_json(const AuthUser& v) { return write_record(v); }
ojson to_json(const Release& v) { return write_record(v); }
ojson to_json(const Releases& v) { return write_record(v); }
ojson to_json(const PublicApp& v) { return write_record(v); }
ojson to_json(const AppRating& v) { return write_record(v); }
ojson to_json(const InboxItem& v) { return write_record(v); }
ojson to_json(const SiteSpace& v) { return write_record(v); }
ojson to_json(const SitePage& v) { return write_record(v); }

}  // namespace doskel::store
