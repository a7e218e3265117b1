#include "app/state/account/public_app.hpp"

#include <limits>

#include "base/json_kind.hpp"

namespace doskel::app {

namespace {

using Json = nlohmann::ordered_json;

class Fields {
 public:
  explicit Fields(const Json& object) : object_(object) {}

  template <typename T>
  void take(const char* key, T& out, bool required) {
    if (!error_.empty()) return;
    const auto found = object_.find(key);
    if (found == object_.end()) {
      if (required) error_ = std::string("missing field `") + key + "`";
      return;
    }
    if (!read(*found, out)) error_ = std::string(key) + ": invalid type: " + json_value_kind(*found);
  }

  const std::string& error() const { return error_; }

 private:
  static bool read(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  }
  static bool read(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
  static bool read(const Json& v, std::int64_t& out) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return false;
      out = v.get<std::int64_t>();
      return true;
    }
    return false;
  }
  static bool read(const Json& v, double& out) {
    if (v.is_null()) {
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
  }
  static bool read(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    std::string text;
    if (!read(v, text)) return false;
    out = std::move(text);
    return true;
  }

  const Json& object_;
  std::string error_;
};

}  // namespace

Result<PublicApp> read_public_app(const Json& value) {
  if (!value.is_object())
    return fail("invalid type: " + json_value_kind(value) + ", expected struct PublicApp");
  PublicApp app;
  Fields f(value);
  f.take("owner", app.owner, true);
  f.take("owner_name", app.owner_name, true);
  f.take("mine", app.mine, false);
  f.take("id", app.id, true);
  f.take("title", app.title, true);
  f.take("prompt", app.prompt, true);
  f.take("updated", app.updated, true);
  f.take("created_at", app.created_at, false);
  f.take("rating", app.rating, false);
  f.take("ratings", app.ratings, false);
  f.take("thumb_rev", app.thumb_rev, false);
  f.take("thumb", app.thumb, false);
  f.take("category", app.category, false);
  f.take("design_system", app.design_system, false);
  f.take("description", app.description, false);
  if (!f.error().empty()) return fail(f.error());
  return app;
}

}  // namespace doskel::app
