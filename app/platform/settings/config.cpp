#include "app/platform/settings/config.hpp"

#include <cstdio>
#include <limits>

#include "base/text/toml.hpp"
#include "app/platform/settings/bounded_read.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/platform/settings/person_notices.hpp"
#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/toml/toml_shape.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// A real settings file is a few kilobytes.
constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads typed values out of one TOML table. A present key of the wrong type
// or out of range is an error; a missing key leaves the target unchanged.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string where) : table_(table), where_(std::move(where)) {}

  Result<void> text(std::string_view key, std::string& out) const {
    const toml::node* node = table_.get(key);
    if (!node) return {};
    if (!node->is_string()) return wrong(key, "a text");
    out = node->as_string()->get();
    return {};
  }
  Result<void> text(std::string_view key, std::optional<std::string>& out) const {
    if (!table_.get(key)) return {};
    std::string value;
    if (auto read = text(key, value); !read) return read;
    out = std::move(value);
    return {};
  }
  Result<void> flag(std::string_view key, bool& out) const {
    const toml::node* node = table_.get(key);
    if (!node) return {};
    if (!node->is_boolean()) return wrong(key, "true or false");
    out = node->as_boolean()->get();
    return {};
  }
  template <class Unsigned>
  Result<void> count(std::string_view key, Unsigned& out, std::int64_t max) const {
    const toml::node* node = table_.get(key);
    if (!node) return {};
    if (!node->is_integer()) return wrong(key, "a whole number");
    const std::int64_t value = node->as_integer()->get();
    if (value < 0 || value > max) return wrong(key, "a whole number from 0 to " + std::to_string(max));
    out = static_cast<Unsigned>(value);
    return {};
  }
  Result<void> count(std::string_view key, std::optional<std::uint64_t>& out) const {
    if (!table_.get(key)) return {};
    std::uint64_t value = 0;
    if (auto read = count(key, value, std::numeric_limits<std::int64_t>::max()); !read) return read;
    out = value;
    return {};
  }
  // A nested table, or null when the key is missing.
  Result<const toml::table*> table(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (!node) return nullptr;
    if (!node->is_table()) return fail(name(key) + " must be a table");
    return node->as_table();
  }
  std::string name(std::string_view key) const {
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
  }

 private:
  std::unexpected<Error> wrong(std::string_view key, const std::string& what) const {
    return fail(name(key) + " must be " + what);
  }
  const toml::table& table_;
  std::string where_;
};

Result<ProviderSettings> read_provider(const toml::table& table, const std::string& where) {
  ProviderSettings provider;
  const TableReader reader(table, where);
  TRY_VOID(reader.text("name", provider.name));
  TRY_VOID(reader.text("base_url", provider.base_url));
  TRY_VOID(reader.text("model", provider.model));
  TRY_VOID(reader.count("max_steps", provider.max_steps));
  auto windows = reader.table("context_windows");
  if (!windows) return std::unexpected(windows.error());
  if (*windows) {
    const TableReader window_reader(**windows, where + ".context_windows");
    for (const auto& [model, node] : **windows) {
      (void)node;
      std::uint64_t size = 0;
      TRY_VOID(window_reader.count(model.str(), size, std::numeric_limits<std::int64_t>::max()));
      provider.context_windows.emplace(std::string(model.str()), size);
    }
  }
  return provider;
}

// One top-level setting of the file, by its member's type.
template <class M>
Result<void> read_setting(const TableReader& reader, const char* key, M& out) {
  if constexpr (std::is_same_v<M, bool>)
    return reader.flag(key, out);
  else if constexpr (std::is_same_v<M, std::uint64_t>)
    return reader.count(key, out, std::numeric_limits<std::int64_t>::max());
  else if constexpr (std::is_same_v<M, std::uint32_t>)
    return reader.count(key, out, kU32Max);
  else
    return reader.text(key, out);
}

Result<Config> read_config(const toml::table& root) {
  Config config;
  const TableReader reader(root, "");
  Result<void> read;
  std::apply(
      [&](const auto&... field) {
        ((read = read ? read_setting(reader, field.key, config.*(field.member)) : read), ...);
      },
      store::Shape<Config>::fields);
  if (!read) return std::unexpected(read.error());

  auto providers = reader.table("providers");
  if (!providers) return std::unexpected(providers.error());
  if (*providers) {
    for (const auto& [id, node] : **providers) {
      const std::string where = "providers." + std::string(id.str());
      if (!node.is_table()) return fail(where + " must be a table");
      auto provider = read_provider(*node.as_table(), where);
      if (!provider) return std::unexpected(provider.error());
      config.providers.emplace(std::string(id.str()), std::move(*provider));
    }
  }

  auto clarifier = reader.table("clarifier");
  if (!clarifier) return std::unexpected(clarifier.error());
  if (*clarifier) {
    const TableReader sub(**clarifier, "clarifier");
    ClarifierSettings settings;
    for (const char* key : {"name", "endpoint", "model"}) {
      if (!(*clarifier)->get(key)) return fail(sub.name(key) + " is missing");
    }
    TRY_VOID(sub.text("name", settings.name));
    TRY_VOID(sub.text("endpoint", settings.endpoint));
    TRY_VOID(sub.text("model", settings.model));
    config.clarifier = std::move(settings);
  }

  auto storage = reader.table("storage");
  if (!storage) return std::unexpected(storage.error());
  if (*storage) {
    const TableReader sub(**storage, "storage");
    Storage place;
    std::optional<std::string> mode;
    TRY_VOID(sub.text("mode", mode));
    if (mode == "local") {
      place.mode = StorageMode::local;
    } else if (mode && mode != "api") {
      return fail("storage.mode must be \"local\" or \"api\"");
    }
    TRY_VOID(sub.text("api_url", place.api_url));
    config.storage = std::move(place);
  }
  return config;
}

// TOML basic strings. Keys are written quoted too, so any id is safe.
Result<std::string> toml_quoted(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("a setting is not valid UTF-8 text");
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

class TomlWriter {
 public:
  Result<void> text(std::string_view key, std::string_view value) {
    auto q = toml_quoted(value);
    if (!q) return std::unexpected(q.error());
    out_ += std::string(key) + " = " + *q + "\n";
    return {};
  }
  Result<void> maybe_text(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : Result<void>{};
  }
  void flag(std::string_view key, bool value) {
    out_ += std::string(key) + " = " + (value ? "true" : "false") + "\n";
  }
  // TOML integers are signed 64-bit: a larger count cannot be written.
  Result<void> count(std::string_view key, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(std::string(key) + " is too large for the settings file");
    }
    out_ += std::string(key) + " = " + std::to_string(value) + "\n";
    return {};
  }
  Result<void> quoted_key_count(std::string_view key, std::uint64_t value) {
    auto q = toml_quoted(key);
    if (!q) return std::unexpected(q.error());
    return count(*q, value);
  }
  void header(std::string_view path) { out_ += "\n[" + std::string(path) + "]\n"; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

template <class M>
Result<void> write_setting(TomlWriter& w, const char* key, const M& value, store::Presence presence) {
  if constexpr (std::is_same_v<M, bool>) {
    if (presence != store::Presence::omitted || value) w.flag(key, value);
    return {};
  } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::uint32_t>) {
    return w.count(key, value);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return w.maybe_text(key, value);
  } else {
    return w.text(key, value);
  }
}

}  // namespace

std::string default_effort() { return "high"; }

Result<std::string> config_to_toml(const Config& config) {
  TomlWriter w;
  Result<void> written;
  std::apply(
      [&](const auto&... field) {
        ((written = written ? write_setting(w, field.key, config.*(field.member), field.presence) : written),
         ...);
      },
      store::Shape<Config>::fields);
  if (!written) return std::unexpected(written.error());

  w.header("providers");
  for (const auto& [id, provider] : config.providers) {
    auto key = toml_quoted(id);
    if (!key) return std::unexpected(key.error());
    const std::string path = "providers." + *key;
    w.header(path);
    TRY_VOID(w.maybe_text("name", provider.name));
    TRY_VOID(w.maybe_text("base_url", provider.base_url));
    TRY_VOID(w.maybe_text("model", provider.model));
    if (provider.max_steps) TRY_VOID(w.count("max_steps", *provider.max_steps));
    if (!provider.context_windows.empty()) {
      w.header(path + ".context_windows");
      for (const auto& [model, size] : provider.context_windows) {
        TRY_VOID(w.quoted_key_count(model, size));
      }
    }
  }
  if (config.clarifier) {
    w.header("clarifier");
    TRY_VOID(w.text("name", config.clarifier->name));
    TRY_VOID(w.text("endpoint", config.clarifier->endpoint));
    TRY_VOID(w.text("model", config.clarifier->model));
  }
  if (config.storage) {
    w.header("storage");
    TRY_VOID(w.text("mode", config.storage->mode == StorageMode::local ? "local" : "api"));
    TRY_VOID(w.maybe_text("api_url", config.storage->api_url));
  }
  return w.take();
}

Result<Config> config_from_toml(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  if (auto shape = core::check_toml_shape(text); !shape) return std::unexpected(shape.error());
  try {
    const toml::table root = toml::parse(text);
    return read_config(root);
  } catch (const toml::parse_error& error) {
    return fail(std::string(error.description()));
  }
}

Config load_config_from(const fs::path& path) {
  auto text = read_small_regular_file(path, kMaxSettingsFileBytes);
  Result<Config> config =
      text ? (*text ? config_from_toml(**text) : Result<Config>(Config{})) : std::unexpected(text.error());
  if (config) return std::move(*config);

  // Kept aside rather than left in place: the next save would otherwise
  // replace whatever the person had in it with the defaults.
  const fs::path aside = path.string() + ".unreadable-" + std::to_string(now_unix_seconds());
  std::error_code error;
  fs::rename(path, aside, error);
  if (error) {
    log_line("could not read the settings in " + path.string() + " (" + config.error().message +
             "), and could not move them aside (" + error.message() + "); the defaults apply");
    add_person_notice("notice.settings_unread", {{"file", path.string()}});
  } else {
    log_line("could not read the settings in " + path.string() + " (" + config.error().message +
             "); they were moved to " + aside.string() + " and the defaults apply");
    add_person_notice("notice.settings_reset", {{"file", aside.string()}});
  }
  return Config{};
}

Config load_config() { return load_config_from(config_file_path()); }

Result<void> save_config_to(const Config& config, const fs::path& path) {
  auto failed = [](const std::string& why) { return fail("Could not save settings: " + why); };
  if (path.has_parent_path()) {
    if (auto made = create_private_dir(path.parent_path()); !made) return failed(made.error().message);
  }
  auto text = config_to_toml(config);
  if (!text) return failed(text.error().message);
  if (auto written = write_file_atomically(path, *text, 0644); !written)
    return failed(written.error().message);
  return {};
}

Result<void> save_config(const Config& config) { return save_config_to(config, config_file_path()); }

}  // namespace doskel::app
