// Reading and writing described records as JSON. A record is read from an
// object (by key) or an array (by position, in declared order) and written
// as an object whose keys follow the declared order. A reading error names
// the first problem; nothing partly read survives.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

template <class T>
using ReadResult = Result<T>;

// "invalid type: a string, expected <expected>".
std::string invalid_type(const ojson& v, std::string_view expected);

// The readers of single values; each answers an empty text on success.
std::string read_scalar(const ojson& v, std::int64_t& out);
std::string read_scalar(const ojson& v, std::uint64_t& out);
std::string read_scalar(const ojson& v, std::uint32_t& out);
std::string read_scalar(const ojson& v, float& out);
std::string read_scalar(const ojson& v, double& out);
std::string read_scalar(const ojson& v, bool& out);
std::string read_scalar(const ojson& v, std::string& out);
std::string read_scalar(const ojson& v, ojson& out);
std::string read_scalar(const ojson& v, char32_t& out);

// "duplicate field `<key>`" when an object holds the key more than once (an
// answer read by parse_answer keeps a repeated key twice); else empty.
std::string duplicate_key_error(const ojson& object, std::string_view key);

// A character as UTF-8.
std::string encode_char(char32_t c);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

template <Described R>
ReadResult<R> read_record(const ojson& v);

template <class T>
std::string read_value(const ojson& v, T& out) {
  if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto e = read_value(v, inner); !e.empty()) return e;
    out = std::move(inner);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    T items;
    items.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type item{};
      if (auto err = read_value(e, item); !err.empty()) return err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!v.is_object()) return invalid_type(v, "a map");
    T items;
    for (const auto& [k, e] : v.items()) {
      typename T::mapped_type item{};
      if (auto err = read_value(e, item); !err.empty()) return err;
      items[k] = std::move(item);
    }
    out = std::move(items);
    return {};
  } else if constexpr (requires { typename T::read_as; }) {
    // A value kept in another form than the one it is read as.
    typename T::read_as read{};
    if (auto err = read_value(v, read); !err.empty()) return err;
    out = T(std::move(read));
    return {};
  } else if constexpr (Described<T>) {
    ReadResult<T> r = [&] {
      // A record with more than one JSON shape brings its own reader.
      if constexpr (requires { Shape<T>::read; })
        return Shape<T>::read(v);
      else
        return read_record<T>(v);
    }();
    if (!r) return r.error().message;
    out = std::move(*r);
    return {};
  } else {
    return read_scalar(v, out);
  }
}

// Walks a record's fields over an object or an array.
class FieldReader {
 public:
  FieldReader(const ojson& v, std::string_view record, std::size_t min_len, std::size_t max_len, Form form);

  template <class T>
  void take(const char* key, T& out, Presence presence) {
    if (!error_.empty()) return;
    const ojson* e = find(key);
    if (!error_.empty()) return;
    ++index_;
    if (!e) {
      if (presence == Presence::required) {
        error_ = std::string("missing field `") + key + "`";
      } else if constexpr (detail::is_optional<T>::value) {
        out.reset();
      }
      return;
    }
    if (e->is_null() && presence == Presence::null_is_default) return;
    set_error(key, read_value(*e, out));
  }

  template <class R>
  ReadResult<R> finish(R&& record) {
    if (!error_.empty()) return std::unexpected(Error{error_});
    return std::move(record);
  }

 private:
  // In an object the one entry of `key`, the error set when it has two.
  const ojson* find(const char* key);
  void set_error(const char* key, std::string e);

  const ojson& v_;
  std::size_t index_ = 0;
  std::string error_;
};

template <Described R>
void read_fields(FieldReader& f, R& out) {
  std::apply([&](const auto&... fd) { (f.take(fd.key, out.*(fd.member), fd.presence), ...); },
             Shape<R>::fields);
}

template <Described R>
ReadResult<R> read_record(const ojson& v) {
  R out{};
  FieldReader f(v, Shape<R>::name, Shape<R>::min_len, Shape<R>::max_len, Shape<R>::form);
  read_fields(f, out);
  return f.finish(std::move(out));
}

template <class T>
ojson write_value(const T& v) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return std::isfinite(v) ? ojson(static_cast<double>(v)) : ojson(nullptr);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return ojson(encode_char(v));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, ojson>) {
    return ojson(v);
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? write_value(*v) : ojson(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    ojson out = ojson::array();
    for (const auto& item : v) out.push_back(write_value(item));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    ojson out = ojson::object();
    for (const auto& [k, item] : v) out[k] = write_value(item);  // std::map: ascending byte order
    return out;
  } else {
    return to_json(v);
  }
}

template <Described R>
void write_fields(ojson& o, const R& v) {
  auto put = [&](const auto& fd) {
    const auto& value = v.*(fd.member);
    if constexpr (detail::is_optional<std::remove_cvref_t<decltype(value)>>::value)
      if (fd.presence == Presence::omitted && !value) return;
    o[fd.key] = write_value(value);
  };
  std::apply([&](const auto&... fd) { (put(fd), ...); }, Shape<R>::fields);
}

template <Described R>
ojson write_record(const R& v) {
  if constexpr (Shape<R>::form == Form::array) {
    ojson out = ojson::array();
    std::apply([&](const auto&... fd) { (out.push_back(write_value(v.*(fd.member))), ...); },
               Shape<R>::fields);
    return out;
  } else {
    ojson o = ojson::object();
    write_fields(o, v);
    return o;
  }
}

// Parses JSON text, refusing an object that repeats one of its keys at any
// depth ("duplicate field `k`").
ReadResult<ojson> parse_without_duplicate_keys(std::string_view text);

}  // namespace doskel::store
