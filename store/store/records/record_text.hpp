// Described records written straight to JSON text: the same bytes as
// write_record(v).dump(-1, ' ', false, error_handler_t::replace), but with no
// JSON tree built, copied and freed on the way, which for a long list costs
// several times the text itself. For records of integers, flags, texts,
// optionals, lists and nested records that are written field by field too
// (whose to_json is write_record); any thread.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text/json_string.hpp"
#include "base/text/utf8.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::store {

namespace detail {

// Text that is not UTF-8 is written as the general writer repairs it.
inline void append_text_value(std::string& out, const std::string& text) {
  if (is_valid_utf8(text))
    append_json_string(out, text);
  else
    out += ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

template <std::integral T>
void append_integer(std::string& out, T n) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, written.ptr);
}

}  // namespace detail

template <class T>
void append_value_text(std::string& out, const T& v);

namespace detail {

// `"key":` for each field of R in declared order, each written once.
template <Described R>
const auto& record_keys_text() {
  static const auto keys = std::apply(
      [](const auto&... fd) {
        return std::array<std::string, sizeof...(fd)>{[&] {
          std::string key;
          append_json_string(key, fd.key);
          return key + ':';
        }()...};
      },
      Shape<R>::fields);
  return keys;
}

template <Described R, std::size_t... I>
void append_fields_text(std::string& out, const R& v, std::index_sequence<I...>) {
  const auto& keys = record_keys_text<R>();
  bool first = true;
  auto put = [&](const auto& fd, const std::string& key) {
    const auto& value = v.*(fd.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>::value)
      if (fd.presence == Presence::omitted && !value) return;
    if (!first) out += ',';
    first = false;
    out += key;
    append_value_text(out, value);
  };
  (put(std::get<I>(Shape<R>::fields), keys[I]), ...);
}

}  // namespace detail

template <Described R>
void append_record_text(std::string& out, const R& v) {
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Shape<R>::fields)>>;
  if constexpr (Shape<R>::form == Form::array) {
    out += '[';
    bool first = true;
    auto put = [&](const auto& fd) {
      if (!first) out += ',';
      first = false;
      append_value_text(out, v.*(fd.member));
    };
    std::apply([&](const auto&... fd) { (put(fd), ...); }, Shape<R>::fields);
    out += ']';
  } else {
    out += '{';
    detail::append_fields_text(out, v, std::make_index_sequence<count>{});
    out += '}';
  }
}

template <class T>
void append_value_text(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char32_t>) {
    detail::append_integer(out, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    detail::append_text_value(out, v);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    detail::append_text_value(out, encode_char(v));
  } else if constexpr (detail::is_optional<T>::value) {
    if (v)
      append_value_text(out, *v);
    else
      out += "null";
  } else if constexpr (detail::is_vector<T>::value) {
    out += '[';
    const std::size_t start = out.size();
    // Room for the rest at the size of the items so far and a half, taken
    // after the first item and again after a sixty-fourth of a long list (a
    // first item may be short), so a long list is not copied again and
    // again as it grows.
    const std::size_t second_look = v.size() / 64;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      append_value_text(out, v[i]);
      if (i == 0 || i == second_look)
        out.reserve(out.size() + (out.size() - start + 1) / (i + 1) * (v.size() - 1 - i) * 3 / 2);
    }
    out += ']';
  } else if constexpr (requires { v.append_json_text(out); }) {
    v.append_json_text(out);
  } else {
    static_assert(Described<T>, "a value the text writer cannot write");
    append_record_text(out, v);
  }
}

// `value` (a record, a list of them, or a plain value) as JSON text.
template <class T>
std::string write_json_text(const T& value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

}  // namespace doskel::store
