/*
 * Converts the store's records from and to JSON and defines the sort orders of app and file lists.
 * A reader hands its JSON value to Fields, which fetches members by key from an object or by
 * position from an array and passes each to the read_value overload for its type. Those overloads
 * call the record readers again for nested records, so reading recurses until plain values are
 * reached. The first error text stops the remaining fields and becomes the result of the reader.
 * The to_json overloads go the other way and must use the keys and positions that the readers
 * expect.
 */
#include "store/store/records.hpp"

#include <cmath>
#include <limits>

#include "base/text/case.hpp"

namespace doskel::store {

namespace {

// Wording for type errors. Signed and unsigned integers share a name because they differ only in
// how the library stores them; the default branch takes binary and discarded values.
std::string kind_name(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null:
      return "null";
    case ojson::value_t::boolean:
      return "a boolean";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
      return "an integer";
    case ojson::value_t::number_float:
      return "a floating-point number";
    case ojson::value_t::string:
      return "a string";
    case ojson::value_t::array:
      return "an array";
    case ojson::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// A string where a flag belongs gives "invalid type: a string, expected a boolean".
std::string invalid(const ojson& v, std::string_view expected) {
  return "invalid type: " + kind_name(v) + ", expected " + std::string(expected);
}

// ---- value readers: each answers an empty text on success ----

std::string read_value(const ojson& v, std::int64_t& out) {
  // is_number_integer is true for unsigned values as well, so they are kept out here and take the
  // range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Anything above 9223372036854775807 has no signed counterpart and would turn negative in the
    // cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return "invalid value: integer " + std::to_string(u) + ", expected a signed 64-bit integer";
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return invalid(v, "a signed 64-bit integer");
}

std::string read_value(const ojson& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  // The parser stores non-negative integers as unsigned, but a value built in code from a signed
  // integer lands here, and it is accepted unless negative.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return "invalid value: integer " + std::to_string(n) + ", expected an unsigned 64-bit integer";
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return invalid(v, "an unsigned 64-bit integer");
}

std::string read_value(const ojson& v, std::uint32_t& out) {
  // Reading into 64 bits first lets 4294967296 be refused; a direct cast would wrap it to 0. The
  // caller's variable is written only after the check.
  std::uint64_t wide = 0;
  if (auto e = read_value(v, wide); !e.empty()) return e;
  if (wide > std::numeric_limits<std::uint32_t>::max())
    return "invalid value: integer " + std::to_string(wide) + ", expected an unsigned 32-bit integer";
  out = static_cast<std::uint32_t>(wide);
  return {};
}

std::string read_value(const ojson& v, float& out) {
  // Integers pass this test too, so a score of 1 is as good as 1.0. The cast below rounds to float
  // precision.
  if (!v.is_number()) return invalid(v, "a number");
  out = static_cast<float>(v.get<double>());
  return {};
}

std::string read_value(const ojson& v, bool& out) {
  if (!v.is_boolean()) return invalid(v, "a boolean");
  out = v.get<bool>();
  return {};
}

std::string read_value(const ojson& v, std::string& out) {
  if (!v.is_string()) return invalid(v, "a string");
  out = v.get<std::string>();
  return {};
}

std::string read_value(const ojson& v, ojson& out) {
  // Takes any JSON value, null included, so a required member of this type fails only when it is
  // missing.
  out = v;
  return {};
}

std::string read_value(const ojson& v, char32_t& out) {
  if (!v.is_string()) return invalid(v, "a character");
  const auto& s = v.get_ref<const std::string&>();
  std::u32string chars;
  // Decode strictly: the JSON library already holds valid UTF-8.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: below 0x80 one byte, below 0xE0 two, below
    // 0xF0 three, otherwise four.
    std::size_t len = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
    // Keeps only the payload bits of the lead byte; the loop then appends six bits per following
    // byte. For "é", bytes C3 A9, this is 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
    char32_t cp = len == 1 ? c : (len == 2 ? (c & 0x1F) : (len == 3 ? (c & 0x0F) : (c & 0x07)));
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    chars.push_back(cp);
    i += len;
  }
  // Counts code points, not bytes: "é" as one code point passes, while an empty string or a letter
  // followed by a combining mark is refused.
  if (chars.size() != 1) return "invalid value: string \"" + s + "\", expected a character";
  out = chars[0];
  return {};
}

// Declared ahead of the bodies because the templates use one another. An optional list of strings
// makes the optional reader call the vector reader, which is defined after it, and lookup through
// the argument types would search only the namespaces of the standard and JSON libraries.
template <class T>
std::string read_value(const ojson& v, std::optional<T>& out);
template <class T>
std::string read_value(const ojson& v, std::vector<T>& out);
template <class T>
std::string read_value(const ojson& v, std::map<std::string, T>& out);

// Wraps a record reader as a read_value overload, so that records can be members, list elements or
// map values. The reader's error text passes through unchanged, and the target is assigned only on
// success. The expansions stand before the template bodies so that ordinary name lookup finds them
// there.
#define RECORD_VALUE(Type, fn)                        \
  std::string read_value(const ojson& v, Type& out) { \
    auto r = fn(v);                                   \
    if (!r) return r.error();                         \
    out = std::move(*r);                              \
    return {};                                        \
  }
RECORD_VALUE(AppSummary, read_app_summary)
RECORD_VALUE(VersionSummary, read_version_summary)
RECORD_VALUE(Line, read_line)
RECORD_VALUE(Node, read_node)
RECORD_VALUE(Window, read_window)
RECORD_VALUE(Windows, read_windows)
RECORD_VALUE(PromptCost, read_prompt_cost)
RECORD_VALUE(ConnectorValue, read_connector_value)
RECORD_VALUE(VFile, read_vfile)
RECORD_VALUE(TurnUsage, read_turn_usage)
#undef RECORD_VALUE

template <class T>
std::string read_value(const ojson& v, std::optional<T>& out) {
  // Null is a valid value only at this level; anything else must be a proper T, so a wrong type is
  // an error and not an absent value.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto e = read_value(v, inner); !e.empty()) return e;
  out = std::move(inner);
  return {};
}

template <class T>
std::string read_value(const ojson& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid(v, "a sequence");
  // Elements are gathered aside and moved over at the end, so one bad element fails the list and
  // leaves the target as it was.
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto err = read_value(e, item); !err.empty()) return err;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
std::string read_value(const ojson& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid(v, "a map");
  // The std::map sorts by key, so the order of the keys in the JSON is not kept.
  std::map<std::string, T> items;
  for (const auto& [k, e] : v.items()) {
    T item{};
    if (auto err = read_value(e, item); !err.empty()) return err;
    items[k] = std::move(item);
  }
  out = std::move(items);
  return {};
}

// Reads one record in object or array form. Fields are visited in declared
// order; each names its key and what a missing key means.
class Fields {
 public:
  // The two lengths apply to the array form only. The size of an object is not checked and its
  // unknown keys are ignored. A value refused here sets the error, after which the field calls do
  // nothing, so callers can chain them without testing in between.
  Fields(const ojson& v, std::string_view record, std::size_t min_len, std::size_t max_len,
         bool array_ok = true, bool object_ok = true)
      : v_(v) {
    if (v.is_object() && object_ok) return;
    if (v.is_array() && array_ok) {
      if (v.size() < min_len || v.size() > max_len) {
        error_ = "invalid length " + std::to_string(v.size()) + ", expected " +
                 (min_len == max_len
                      ? "an array of " + std::to_string(min_len)
                      : "an array of " + std::to_string(min_len) + " to " + std::to_string(max_len)) +
                 " elements for " + std::string(record);
      }
      return;
    }
    error_ = invalid(
        v, std::string(record) + (object_ok ? (array_ok ? " (object or array)" : " (object)") : " (array)"));
  }

  // A field that must be present (and not null unless T is optional).
  template <class T>
  Fields& required(const char* key, T& out) {
    // The first error wins: once it is set, later fields are skipped, and the message names the
    // earliest bad field in the order of the calls.
    if (!error_.empty()) return *this;
    const ojson* e = find(key);
    // Steps once per field, found or not, so the order of the calls is the layout of the array
    // form. Swapping two calls leaves objects readable but changes the meaning of arrays.
    ++index_;
    if (!e) {
      error_ = std::string("missing field `") + key + "`";
      return *this;
    }
    set_error(key, read_value(*e, out));
    return *this;
  }

  // An optional field: a missing key and null both read as absent.
  template <class T>
  Fields& optional(const char* key, std::optional<T>& out) {
    if (!error_.empty()) return *this;
    const ojson* e = find(key);
    ++index_;
    // In array form this happens when the array ends before this position, which the minimum
    // length must allow; otherwise the slot has to hold null.
    if (!e) {
      out.reset();
      return *this;
    }
    set_error(key, read_value(*e, out));
    return *this;
  }

  // A field with a default when missing; an explicit null is refused.
  template <class T>
  Fields& defaulted(const char* key, T& out, T fallback) {
    if (!error_.empty()) return *this;
    const ojson* e = find(key);
    ++index_;
    // Only absence brings in the fallback. A present value goes to the reader of T, where null
    // fails for a bool, a string or a number.
    if (!e) {
      out = std::move(fallback);
      return *this;
    }
    set_error(key, read_value(*e, out));
    return *this;
  }

  // Call this last. The record may be half filled when a field has failed, and it is handed out
  // only if no error is set. The caller's std::move is just a cast; the move itself happens in the
  // return below.
  template <class R>
  ReadResult<R> finish(R&& record) {
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(record);
  }

 private:
  // Uses the key for objects and the call position for arrays. The pointer refers into the
  // caller's JSON, and null stands for a missing field, not for a JSON null.
  const ojson* find(const char* key) const {
    if (v_.is_object()) {
      auto it = v_.find(key);
      return it == v_.end() ? nullptr : &*it;
    }
    return index_ < v_.size() ? &v_[index_] : nullptr;
  }
  // Each enclosing record appends its own key, so the path reads from the inside out. A window
  // without html inside a cached app gives "missing field `html` at `extra` at `windows`".
  void set_error(const char* key, std::string e) {
    if (!e.empty()) error_ = e + " at `" + key + "`";
  }

  // A reference and not a copy, so the JSON value must outlive this reader.
  const ojson& v_;
  // Array position of the next field.
  std::size_t index_ = 0;
  // Empty as long as nothing has failed.
  std::string error_;
};

// Shared by AppSummary and Ranked, so a field added here reaches both. For the array form of
// AppSummary a new field belongs at the end, and the lengths in read_app_summary must grow with
// it.
void summary_fields(Fields& f, AppSummary& a) {
  f.required("id", a.id)
      .required("title", a.title)
      .required("prompt", a.prompt)
      .required("use_count", a.use_count)
      .required("created_at", a.created_at)
      .required("last_used_at", a.last_used_at)
      .optional("language", a.language)
      .defaulted("public", a.is_public, false)
      .defaulted("downloaded", a.downloaded, false)
      .optional("category", a.category)
      .optional("design_system", a.design_system)
      .defaulted("completed", a.completed, false);
}

// The opt overloads write an absent value as null and so keep its key in the object. Both branches
// are wrapped in ojson because the conditional needs one common type.
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<std::int64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<std::uint64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<bool>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt_list(const std::optional<std::vector<std::string>>& v) { return v ? ojson(*v) : ojson(nullptr); }

template <class T>
ojson list(const std::vector<T>& items) {
  // A default ojson is null, and appending nothing would leave it so; starting from an array makes
  // an empty vector come out as [].
  ojson out = ojson::array();
  for (const auto& i : items) out.push_back(to_json(i));
  return out;
}

// Counterpart of summary_fields, and the keys must stay the same in both. It adds to an existing
// object, which lets Ranked put its score beside these keys instead of nesting the app.
void write_summary(ojson& o, const AppSummary& a) {
  o["id"] = a.id;
  o["title"] = a.title;
  o["prompt"] = a.prompt;
  o["use_count"] = a.use_count;
  o["created_at"] = a.created_at;
  o["last_used_at"] = a.last_used_at;
  o["language"] = opt(a.language);
  o["public"] = a.is_public;
  o["downloaded"] = a.downloaded;
  o["category"] = opt(a.category);
  o["design_system"] = opt(a.design_system);
  o["completed"] = a.completed;
}

// Inverse of the char32_t reader: six bits go into each continuation byte and the rest into the
// lead byte. U+20AC becomes 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
std::string encode_char(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

// ---- readers ----------------------------------------------------------------

ReadResult<AppSummary> read_app_summary(const ojson& v) {
  AppSummary a;
  // Seven elements reach as far as language, which an array may set to null but not leave out. The
  // five after it, from public to completed, may be cut off and then take their defaults.
  Fields f(v, "AppSummary", 7, 12);
  summary_fields(f, a);
  return f.finish(std::move(a));
}

ReadResult<Ranked> read_ranked(const ojson& v) {
  Ranked r;
  // Arrays are refused before any length is looked at, so the two zeros have no effect.
  Fields f(v, "Ranked", 0, 0, /*array_ok=*/false);
  summary_fields(f, r.app);
  f.required("score", r.score);
  return f.finish(std::move(r));
}

ReadResult<AppsQuery> read_apps_query(const ojson& v) {
  AppsQuery q;
  // No field is required, so both {} and [] read as a query without a limit, with offset 0 and
  // empty texts.
  Fields f(v, "AppsQuery", 0, 6);
  f.optional("limit", q.limit)
      .defaulted("offset", q.offset, std::uint64_t{0})
      .defaulted("q", q.q, std::string())
      .defaulted("category", q.category, std::string())
      .defaulted("kind", q.kind, std::string())
      .defaulted("sort", q.sort, std::string());
  return f.finish(std::move(q));
}

ReadResult<AppsPage> read_apps_page(const ojson& v) {
  AppsPage p;
  Fields f(v, "AppsPage", 4, 4);
  // In an object next may be missing, but an array needs null in its place because the length is
  // fixed at 4.
  f.required("apps", p.apps).optional("next", p.next).required("total", p.total).required("all", p.all);
  return f.finish(std::move(p));
}

ReadResult<VersionSummary> read_version_summary(const ojson& v) {
  VersionSummary s;
  // The length equals the number of fields chained below. If a field is added without raising it,
  // arrays with the new element are refused and arrays of the old length miss a field.
  Fields f(v, "VersionSummary", 13, 13);
  f.required("id", s.id)
      .required("version", s.version)
      .required("kind", s.kind)
      .required("request", s.request)
      .required("title", s.title)
      .required("html_bytes", s.html_bytes)
      .required("lines_added", s.lines_added)
      .required("lines_removed", s.lines_removed)
      .required("provider", s.provider)
      .required("model", s.model)
      .optional("restored_from", s.restored_from)
      .required("created_at", s.created_at)
      .required("current", s.current);
  return f.finish(std::move(s));
}

ReadResult<VersionList> read_version_list(const ojson& v) {
  VersionList l;
  Fields f(v, "VersionList", 4, 4);
  // The versions go through read_version_summary one by one, and one bad entry fails the whole
  // list.
  f.required("app_id", l.app_id)
      .required("title", l.title)
      .required("prompt", l.prompt)
      .required("versions", l.versions);
  return f.finish(std::move(l));
}

ReadResult<Line> read_line(const ojson& v) {
  Line l;
  Fields f(v, "Line", 4, 4);
  // The JSON keys old and new fill old_line and new_line, new being a reserved word in C++. The
  // tag must be a string of exactly one character.
  f.required("tag", l.tag).required("text", l.text).optional("old", l.old_line).optional("new", l.new_line);
  return f.finish(std::move(l));
}

ReadResult<VersionDiff> read_version_diff(const ojson& v) {
  VersionDiff d;
  Fields f(v, "VersionDiff", 3, 3);
  f.required("version", d.version).optional("against", d.against).required("lines", d.lines);
  return f.finish(std::move(d));
}

ReadResult<DeleteOutcome> read_delete_outcome(const ojson& v) {
  DeleteOutcome d;
  Fields f(v, "DeleteOutcome", 4, 4);
  f.required("app_id", d.app_id)
      .optional("version_id", d.version_id)
      .required("title", d.title)
      .optional("promoted", d.promoted);
  return f.finish(std::move(d));
}

ReadResult<DeletedItem> read_deleted_item(const ojson& v) {
  DeletedItem d;
  Fields f(v, "DeletedItem", 7, 7);
  f.required("app_id", d.app_id)
      .optional("version_id", d.version_id)
      .optional("version", d.version)
      .required("title", d.title)
      .required("prompt", d.prompt)
      .required("deleted_at", d.deleted_at)
      .required("versions", d.versions);
  return f.finish(std::move(d));
}

// A node is either a bare non-negative integer, which makes a leaf, or an object, whose children
// come back to this function through the vector reader. With children [0, 1] the node gets two
// leaves holding 0 and 1.
ReadResult<Node> read_node(const ojson& v) {
  std::uint64_t leaf = 0;
  // The error text of this attempt is dropped, since failing here only means that the value may
  // still be an object. A negative integer fails both attempts.
  if (read_value(v, leaf).empty()) return Node::leaf(leaf);
  if (v.is_object()) {
    Node n;
    // to_json chooses between number and object by this flag.
    n.is_leaf = false;
    Fields f(v, "Node", 3, 3, /*array_ok=*/false);
    f.required("split", n.split).required("sizes", n.sizes).required("children", n.children);
    // On failure control falls through to the general message, so an error deep inside a tree does
    // not name the key that caused it.
    if (auto r = f.finish(std::move(n))) return r;
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum Node"));
}

ReadResult<Window> read_window(const ojson& v) {
  Window w;
  Fields f(v, "Window", 3, 3);
  f.required("title", w.title).required("html", w.html).required("shell", w.shell);
  return f.finish(std::move(w));
}

ReadResult<Windows> read_windows(const ojson& v) {
  Windows w;
  Fields f(v, "Windows", 2, 3);
  // A missing tree, or an array of two elements, gives a single leaf holding 0. An explicit null
  // is refused, being neither an integer nor an object.
  f.required("extra", w.extra).required("columns", w.columns).defaulted("tree", w.tree, Node::leaf(0));
  return f.finish(std::move(w));
}

ReadResult<CachedApp> read_cached_app(const ojson& v) {
  CachedApp a;
  Fields f(v, "CachedApp", 4, 4);
  // A failure anywhere inside windows fails the whole app; no part of it is returned.
  f.required("id", a.id).required("title", a.title).required("html", a.html).required("windows", a.windows);
  return f.finish(std::move(a));
}

ReadResult<PromptCost> read_prompt_cost(const ojson& v) {
  PromptCost c;
  Fields f(v, "PromptCost", 2, 3);
  // The minimum of 2 lets an array stop before model, so older or shorter forms [ms, tokens] and
  // objects without the key both read as no model.
  f.required("ms", c.ms).required("tokens", c.tokens).optional("model", c.model);
  return f.finish(std::move(c));
}

ReadResult<PromptThread> read_prompt_thread(const ojson& v) {
  PromptThread t;
  Fields f(v, "PromptThread", 2, 3);
  // The braces take their type from t.costs and mean an empty map. When present, costs must be an
  // object whose values are prompt costs.
  f.required("text", t.text).required("follow_ups", t.follow_ups).defaulted("costs", t.costs, {});
  return f.finish(std::move(t));
}

ReadResult<ConnectorValue> read_connector_value(const ojson& v) {
  ConnectorValue c;
  // Only the array form [key, value, secret] is taken, the one to_json writes. An object gives
  // "invalid type: an object, expected a connector value (array)".
  Fields f(v, "a connector value", 3, 3, true, /*object_ok=*/false);
  f.required("key", c.key).required("value", c.value).required("secret", c.secret);
  return f.finish(std::move(c));
}

ReadResult<ConnectorState> read_connector_state(const ojson& v) {
  ConnectorState s;
  Fields f(v, "ConnectorState", 4, 4);
  f.required("id", s.id)
      .optional("enabled", s.enabled)
      .required("values", s.values)
      .optional("approval", s.approval);
  return f.finish(std::move(s));
}

ReadResult<VFile> read_vfile(const ojson& v) {
  VFile x;
  // Only presence and type are checked here, not whether the values fit one another or the stored
  // content.
  Fields f(v, "VFile", 16, 16);
  f.required("id", x.id)
      .required("name", x.name)
      .optional("folder_id", x.folder_id)
      .required("mime", x.mime)
      .required("kind", x.kind)
      .required("size", x.size)
      .required("sha256", x.sha256)
      .required("description", x.description)
      .required("tags", x.tags)
      .required("source", x.source)
      .optional("source_path", x.source_path)
      .optional("original_modified_at", x.original_modified_at)
      .required("created_at", x.created_at)
      .required("updated_at", x.updated_at)
      .optional("last_opened_at", x.last_opened_at)
      .required("open_count", x.open_count);
  return f.finish(std::move(x));
}

ReadResult<VFilePage> read_vfile_page(const ojson& v) {
  VFilePage p;
  Fields f(v, "VFilePage", 3, 3);
  f.required("files", p.files).optional("next", p.next).required("total", p.total);
  return f.finish(std::move(p));
}

ReadResult<VFolder> read_vfolder(const ojson& v) {
  VFolder x;
  Fields f(v, "VFolder", 5, 5);
  f.required("id", x.id)
      .optional("parent_id", x.parent_id)
      .required("name", x.name)
      .required("created_at", x.created_at)
      .required("updated_at", x.updated_at);
  return f.finish(std::move(x));
}

ReadResult<Folder> read_folder(const ojson& v) {
  Folder x;
  Fields f(v, "Folder", 2, 2);
  f.required("name", x.name).required("path", x.path);
  return f.finish(std::move(x));
}

ReadResult<VFileAdded> read_vfile_added(const ojson& v) {
  VFileAdded x;
  // Only a pair of file and created flag is taken. The file inside it goes through read_vfile and
  // may itself be an object or an array of 16.
  Fields f(v, "a stored-file answer", 2, 2, true, /*object_ok=*/false);
  f.required("file", x.file).required("created", x.created);
  return f.finish(std::move(x));
}

ReadResult<NewVFile> read_new_vfile(const ojson& v) {
  NewVFile x;
  Fields f(v, "NewVFile", 8, 8);
  f.required("name", x.name)
      .optional("folder_id", x.folder_id)
      .required("mime", x.mime)
      .required("description", x.description)
      .required("tags", x.tags)
      .required("source", x.source)
      .optional("source_path", x.source_path)
      .optional("original_modified_at", x.original_modified_at);
  return f.finish(std::move(x));
}

ReadResult<VFileQuery> read_vfile_query(const ojson& v) {
  VFileQuery q;
  // Unlike in AppsQuery, most fields have no default: {} fails with "missing field `q`", because
  // folder before it may be absent.
  Fields f(v, "VFileQuery", 6, 6);
  f.optional("folder", q.folder)
      .required("q", q.q)
      .required("sort", q.sort)
      .required("desc", q.desc)
      .optional("limit", q.limit)
      .required("offset", q.offset);
  return f.finish(std::move(q));
}

ReadResult<TurnUsage> read_turn_usage(const ojson& v) {
  TurnUsage u;
  Fields f(v, "TurnUsage", 4, 4);
  f.required("input", u.input)
      .required("output", u.output)
      .required("cache_read", u.cache_read)
      .required("cache_write", u.cache_write);
  return f.finish(std::move(u));
}

ReadResult<TurnRecord> read_turn_record(const ojson& v) {
  TurnRecord t;
  // usage is a nested record and takes one of the 27 slots. For the optional tool lists null and
  // [] stay distinct: the first reads as absent, the second as a present but empty list.
  Fields f(v, "TurnRecord", 27, 27);
  f.optional("prompt_id", t.prompt_id)
      .optional("app_id", t.app_id)
      .required("provider", t.provider)
      .required("model", t.model)
      .required("effort", t.effort)
      .required("from_library", t.from_library)
      .required("fresh", t.fresh)
      .required("outcome", t.outcome)
      .required("started_at", t.started_at)
      .required("duration_ms", t.duration_ms)
      .required("wait_ms", t.wait_ms)
      .required("lookup_ms", t.lookup_ms)
      .optional("first_token_ms", t.first_token_ms)
      .required("steps", t.steps)
      .required("tool_calls", t.tool_calls)
      .required("renders", t.renders)
      .required("html_bytes", t.html_bytes)
      .required("usage", t.usage)
      .optional("system_prompt", t.system_prompt)
      .required("prompt_sections", t.prompt_sections)
      .optional("prompt_hash", t.prompt_hash)
      .required("prompt_misses", t.prompt_misses)
      .optional("tools_unused", t.tools_unused)
      .optional("tools_offered", t.tools_offered)
      .optional("tools_called", t.tools_called)
      .optional("tools_granted", t.tools_granted)
      .optional("tool_requests", t.tool_requests);
  return f.finish(std::move(t));
}

ReadResult<AppInfo> read_app_info(const ojson& v) {
  AppInfo a;
  Fields f(v, "AppInfo", 9, 9);
  f.required("id", a.id)
      .required("title", a.title)
      .required("prompt", a.prompt)
      .required("html_bytes", a.html_bytes)
      .required("use_count", a.use_count)
      .required("created_at", a.created_at)
      .required("updated_at", a.updated_at)
      .required("last_used_at", a.last_used_at)
      .required("versions", a.versions);
  return f.finish(std::move(a));
}

namespace {

// A SAX pass that refuses an object repeating one of its keys, at any depth.
struct DuplicateKeyCheck : nlohmann::json_sax<ojson> {
  // Keys seen so far, one list for each object still open and the innermost last. Dropping a list
  // when its object ends lets sibling and nested objects use the same names.
  std::vector<std::vector<std::string>> keys;
  // Holds either the repeated key or the parser's own message, whichever stopped the pass.
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // The parser reports a key only between the start and end of its object, so there is a list at
    // the back.
    for (const auto& seen : keys.back())
      if (seen == k) {
        error = "duplicate field `" + k + "`";
        // Returning false makes sax_parse stop and return false as well.
        return false;
      }
    keys.back().push_back(k);
    return true;
  }
  bool end_object() override {
    keys.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
};

}  // namespace

// Parses the text twice. The first pass only looks for repeated keys, which could no longer be
// seen once the value is built; the second builds the value. A text such as {"id":1,"id":2}
// therefore fails with "duplicate field `id`" and never reaches read_cached_app.
ReadResult<CachedApp> read_cached_app_text(std::string_view text) {
  DuplicateKeyCheck check;
  // The final true makes the parser insist on the end of the input, so anything but white space
  // after the value is an error.
  bool ok = ojson::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::unexpected(check.error.empty() ? std::string("unreadable JSON") : check.error);
  auto value = ojson::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("unreadable JSON"));
  return read_cached_app(value);
}

// ---- writers ------------------------------------------------------------

ojson to_json(const AppSummary& v) {
  ojson o = ojson::object();
  write_summary(o, v);
  return o;
}

ojson to_json(const Ranked& v) {
  ojson o = ojson::object();
  write_summary(o, v.app);
  // JSON has no NaN or infinity, so such a score is written as null. read_ranked takes only a
  // number here.
  o["score"] = std::isfinite(v.score) ? ojson(static_cast<double>(v.score)) : ojson(nullptr);
  return o;
}

ojson to_json(const AppsQuery& v) {
  ojson o = ojson::object();
  o["limit"] = opt(v.limit);
  o["offset"] = v.offset;
  o["q"] = v.q;
  o["category"] = v.category;
  o["kind"] = v.kind;
  o["sort"] = v.sort;
  return o;
}

ojson to_json(const AppsPage& v) {
  ojson o = ojson::object();
  o["apps"] = list(v.apps);
  o["next"] = opt(v.next);
  o["total"] = v.total;
  o["all"] = v.all;
  return o;
}

ojson to_json(const VersionSummary& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["version"] = v.version;
  o["kind"] = v.kind;
  o["request"] = v.request;
  o["title"] = v.title;
  o["html_bytes"] = v.html_bytes;
  o["lines_added"] = v.lines_added;
  o["lines_removed"] = v.lines_removed;
  o["provider"] = v.provider;
  o["model"] = v.model;
  o["restored_from"] = opt(v.restored_from);
  o["created_at"] = v.created_at;
  o["current"] = v.current;
  return o;
}

ojson to_json(const VersionList& v) {
  ojson o = ojson::object();
  o["app_id"] = v.app_id;
  o["title"] = v.title;
  o["prompt"] = v.prompt;
  o["versions"] = list(v.versions);
  return o;
}

ojson to_json(const Line& v) {
  ojson o = ojson::object();
  // Written as a string of one character, the form the char32_t reader takes back.
  o["tag"] = encode_char(v.tag);
  o["text"] = v.text;
  o["old"] = opt(v.old_line);
  o["new"] = opt(v.new_line);
  return o;
}

ojson to_json(const VersionDiff& v) {
  ojson o = ojson::object();
  o["version"] = v.version;
  o["against"] = opt(v.against);
  o["lines"] = list(v.lines);
  return o;
}

ojson to_json(const DeleteOutcome& v) {
  ojson o = ojson::object();
  o["app_id"] = v.app_id;
  o["version_id"] = opt(v.version_id);
  o["title"] = v.title;
  o["promoted"] = opt(v.promoted);
  return o;
}

ojson to_json(const DeletedItem& v) {
  ojson o = ojson::object();
  o["app_id"] = v.app_id;
  o["version_id"] = opt(v.version_id);
  o["version"] = opt(v.version);
  o["title"] = v.title;
  o["prompt"] = v.prompt;
  o["deleted_at"] = v.deleted_at;
  o["versions"] = v.versions;
  return o;
}

ojson to_json(const Node& v) {
  // A leaf is written as the bare number with no object around it, which is what read_node tries
  // first. A split writes its children through list and so recurses.
  if (v.is_leaf) return ojson(v.window);
  ojson o = ojson::object();
  o["split"] = v.split;
  o["sizes"] = v.sizes;
  o["children"] = list(v.children);
  return o;
}

ojson to_json(const Window& v) {
  ojson o = ojson::object();
  o["title"] = v.title;
  o["html"] = v.html;
  o["shell"] = v.shell;
  return o;
}

ojson to_json(const Windows& v) {
  ojson o = ojson::object();
  o["extra"] = list(v.extra);
  o["columns"] = v.columns;
  o["tree"] = to_json(v.tree);
  return o;
}

ojson to_json(const CachedApp& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["html"] = v.html;
  o["windows"] = to_json(v.windows);
  return o;
}

ojson to_json(const PromptCost& v) {
  ojson o = ojson::object();
  o["ms"] = v.ms;
  o["tokens"] = v.tokens;
  // Leaves the key out when there is no model, where opt would write null; read_prompt_cost
  // accepts both.
  if (v.model) o["model"] = *v.model;
  return o;
}

ojson to_json(const PromptThread& v) {
  ojson o = ojson::object();
  o["text"] = v.text;
  o["follow_ups"] = v.follow_ups;
  // Starts as an object so that a thread without costs writes {}. The reader would refuse null
  // here.
  ojson costs = ojson::object();
  for (const auto& [k, c] : v.costs) costs[k] = to_json(c);  // std::map: ascending byte order
  o["costs"] = std::move(costs);
  return o;
}

// An array, because read_connector_value refuses objects. The order of the three values is the
// only thing that tells them apart.
ojson to_json(const ConnectorValue& v) { return ojson::array({v.key, v.value, v.secret}); }

ojson to_json(const ConnectorState& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["enabled"] = opt(v.enabled);
  o["values"] = list(v.values);
  o["approval"] = opt(v.approval);
  return o;
}

ojson to_json(const VFile& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["folder_id"] = opt(v.folder_id);
  o["mime"] = v.mime;
  o["kind"] = v.kind;
  o["size"] = v.size;
  o["sha256"] = v.sha256;
  o["description"] = v.description;
  o["tags"] = v.tags;
  o["source"] = v.source;
  o["source_path"] = opt(v.source_path);
  o["original_modified_at"] = opt(v.original_modified_at);
  o["created_at"] = v.created_at;
  o["updated_at"] = v.updated_at;
  o["last_opened_at"] = opt(v.last_opened_at);
  o["open_count"] = v.open_count;
  return o;
}

ojson to_json(const VFilePage& v) {
  ojson o = ojson::object();
  o["files"] = list(v.files);
  o["next"] = opt(v.next);
  o["total"] = v.total;
  return o;
}

ojson to_json(const VFolder& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["parent_id"] = opt(v.parent_id);
  o["name"] = v.name;
  o["created_at"] = v.created_at;
  o["updated_at"] = v.updated_at;
  return o;
}

ojson to_json(const Folder& v) {
  ojson o = ojson::object();
  o["name"] = v.name;
  o["path"] = v.path;
  return o;
}

// A pair of file object and flag, in the order read_vfile_added expects.
ojson to_json(const VFileAdded& v) { return ojson::array({to_json(v.file), v.created}); }

ojson to_json(const NewVFile& v) {
  ojson o = ojson::object();
  o["name"] = v.name;
  o["folder_id"] = opt(v.folder_id);
  o["mime"] = v.mime;
  o["description"] = v.description;
  o["tags"] = v.tags;
  o["source"] = v.source;
  o["source_path"] = opt(v.source_path);
  o["original_modified_at"] = opt(v.original_modified_at);
  return o;
}

ojson to_json(const VFileQuery& v) {
  ojson o = ojson::object();
  o["folder"] = opt(v.folder);
  o["q"] = v.q;
  o["sort"] = v.sort;
  o["desc"] = v.desc;
  o["limit"] = opt(v.limit);
  o["offset"] = v.offset;
  return o;
}

ojson to_json(const TurnUsage& v) {
  ojson o = ojson::object();
  o["input"] = v.input;
  o["output"] = v.output;
  o["cache_read"] = v.cache_read;
  o["cache_write"] = v.cache_write;
  return o;
}

// The keys must match those in read_turn_record. A mismatch in a required field shows up as a
// missing field on reading, but in an optional one the value is silently read as absent.
ojson to_json(const TurnRecord& v) {
  ojson o = ojson::object();
  o["prompt_id"] = opt(v.prompt_id);
  o["app_id"] = opt(v.app_id);
  o["provider"] = v.provider;
  o["model"] = v.model;
  o["effort"] = v.effort;
  o["from_library"] = v.from_library;
  o["fresh"] = v.fresh;
  o["outcome"] = v.outcome;
  o["started_at"] = v.started_at;
  o["duration_ms"] = v.duration_ms;
  o["wait_ms"] = v.wait_ms;
  o["lookup_ms"] = v.lookup_ms;
  o["first_token_ms"] = opt(v.first_token_ms);
  o["steps"] = v.steps;
  o["tool_calls"] = v.tool_calls;
  o["renders"] = v.renders;
  o["html_bytes"] = v.html_bytes;
  o["usage"] = to_json(v.usage);
  o["system_prompt"] = opt(v.system_prompt);
  o["prompt_sections"] = v.prompt_sections;
  o["prompt_hash"] = opt(v.prompt_hash);
  o["prompt_misses"] = v.prompt_misses;
  o["tools_unused"] = opt_list(v.tools_unused);
  o["tools_offered"] = opt_list(v.tools_offered);
  o["tools_called"] = opt_list(v.tools_called);
  o["tools_granted"] = opt_list(v.tools_granted);
  o["tool_requests"] = v.tool_requests ? ojson(*v.tool_requests) : ojson(nullptr);
  return o;
}

ojson to_json(const AppInfo& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["prompt"] = v.prompt;
  o["html_bytes"] = v.html_bytes;
  o["use_count"] = v.use_count;
  o["created_at"] = v.created_at;
  o["updated_at"] = v.updated_at;
  o["last_used_at"] = v.last_used_at;
  o["versions"] = v.versions;
  return o;
}

// ---- list orders ------------------------------------------------------------

std::weak_ordering compare_lowercase(std::string_view a, std::string_view b) {
  // Compares the results of lower_chars as 32-bit characters from the front, so the order follows
  // code points and not the rules of any language. Different texts with the same lowered form are
  // equivalent, and callers need a tiebreak.
  std::u32string la = lower_chars(a);
  std::u32string lb = lower_chars(b);
  return la <=> lb;
}

std::weak_ordering compare_apps(const AppSummary& a, const AppSummary& b, std::string_view sort) {
  // Comes before the chosen sort, so downloaded apps follow all others in each of the orders.
  if (a.downloaded != b.downloaded)
    return a.downloaded ? std::weak_ordering::greater : std::weak_ordering::less;
  std::weak_ordering o = std::weak_ordering::equivalent;
  if (sort == "newest") {
    // Swapped operands put the larger value first: with 200 in a and 100 in b, 100 <=> 200 is
    // less, so a goes ahead.
    o = b.created_at <=> a.created_at;
  } else if (sort == "used") {
    o = b.use_count <=> a.use_count;
    // Equal use counts fall back to the more recently used app.
    if (o == 0) o = b.last_used_at <=> a.last_used_at;
  } else if (sort == "name") {
    o = compare_lowercase(a.title, b.title);
  } else {
    // Any other sort text, an empty one included, means most recently used first.
    o = b.last_used_at <=> a.last_used_at;
  }
  if (o != 0) return o;
  // The higher id goes first, which gives apps that tie on everything above a fixed order.
  return b.id <=> a.id;
}

std::weak_ordering compare_files(const VFile& a, const VFile& b, std::string_view sort, bool descending) {
  // Lowered once here because the names serve both as the default sort and as the tiebreak for the
  // other sorts.
  std::string name_a = unicode_lower_lossy(a.name);
  std::string name_b = unicode_lower_lossy(b.name);
  auto bytes = [](std::string_view x, std::string_view y) {
    // string_view compares chars as unsigned bytes, and for valid UTF-8 that is the same as code
    // point order.
    int c = x.compare(y);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
  };
  std::weak_ordering o = std::weak_ordering::equivalent;
  if (sort == "type") {
    o = bytes(a.mime, b.mime);
  } else if (sort == "size") {
    o = a.size <=> b.size;
  } else if (sort == "folder") {
    // No folder first, then by folder id.
    o = a.folder_id <=> b.folder_id;
  } else if (sort == "modified") {
    // The choice is made for each file separately, so an original time in one file may be compared
    // with the update time of another.
    o = a.original_modified_at.value_or(a.updated_at) <=> b.original_modified_at.value_or(b.updated_at);
  } else {
    o = bytes(name_a, name_b);
  }
  // Comparing 0 with an ordering reverses it, less becoming greater. This happens before the
  // tiebreaks, so names and ids stay ascending even in a descending list.
  if (descending) o = 0 <=> o;
  if (o != 0) return o;
  // After a sort by name this is a tie again, and the id decides.
  o = bytes(name_a, name_b);
  if (o != 0) return o;
  // Ascending, whereas compare_apps puts the higher id first.
  return a.id <=> b.id;
}

}  // namespace doskel::store
