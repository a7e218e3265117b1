// Reading a command's named arguments by key and type. A missing key or a
// value of the wrong type answers
//   invalid args `<key>` for command `<name>`: <reason>
// Optional arguments (std::optional<T>) may be absent or null. A command
// may also take its arguments as one record described by a store::Shape
// (`record<R>()`): each field is then read as a declared argument of its
// key, a defaulted one as optional.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::app {

namespace args_detail {

// How a JSON value is named in a wrong-type reason.
std::string wrong_type(const nlohmann::json& value, std::string_view expected);

template <typename T>
struct Reader;

template <>
struct Reader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(wrong_type(v, "a string"));
  }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(wrong_type(v, "a boolean"));
  }
};

template <>
struct Reader<double> {
  static Result<double> read(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(wrong_type(v, "a number"));
  }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return "a 64-bit signed integer";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "a 64-bit unsigned integer";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "a 32-bit signed integer";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "a 32-bit unsigned integer";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "an 8-bit unsigned integer";
  else
    return "an integer";
}

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Reader<T> {
  static Result<T> read(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
          return static_cast<T>(n);
      } else {
        if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max())
          return static_cast<T>(n);
      }
    }
    return std::unexpected(wrong_type(v, integer_name<T>()));
  }
};

template <typename T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(wrong_type(v, "an array"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto one = Reader<T>::read(item);
      if (!one) return std::unexpected(one.error());
      out.push_back(std::move(*one));
    }
    return out;
  }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One field of a described record read from an object: a missing key is
// refused unless the member is optional, which also takes null.
template <typename R, typename M>
void read_field(const nlohmann::json& object, const store::Field<R, M>& field, R& out,
                std::optional<std::string>& error) {
  if (error) return;
  const auto it = object.find(field.key);
  if constexpr (IsOptional<M>::value) {
    if (it == object.end() || it->is_null()) {
      if (it == object.end() && field.presence == store::Presence::required)
        error = std::string("missing field `") + field.key + "`";
      return;
    }
    auto got = Reader<typename M::value_type>::read(*it);
    if (!got)
      error = std::move(got.error().message);
    else
      out.*field.member = std::move(*got);
  } else {
    if (it == object.end()) {
      if (field.presence == store::Presence::required)
        error = std::string("missing field `") + field.key + "`";
      return;
    }
    auto got = Reader<M>::read(*it);
    if (!got)
      error = std::move(got.error().message);
    else
      out.*field.member = std::move(*got);
  }
}

// A described record inside an argument, read from an object by key. A
// Shape may add `refused(record)`, a check once every field is read.
template <store::Described R>
struct Reader<R> {
  static Result<R> read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(wrong_type(v, std::string("struct ") + store::Shape<R>::name));
    R out{};
    std::optional<std::string> error;
    std::apply([&](const auto&... field) { (read_field(v, field, out, error), ...); },
               store::Shape<R>::fields);
    if constexpr (requires { store::Shape<R>::refused(out); })
      if (!error) error = store::Shape<R>::refused(out);
    if (error) return std::unexpected(std::move(*error));
    return out;
  }
};

}  // namespace args_detail

// A command's arguments taken as one described record.
template <store::Described R>
struct Record {};

template <store::Described R>
constexpr Record<R> record() {
  return Record<R>{};
}

// One declared argument: its key and the type it is converted to.
template <typename T>
struct Arg {
  using type = T;
  std::string_view key;
};

template <typename T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

template <typename... T>
using ArgList = std::tuple<Arg<T>...>;

template <typename... T>
constexpr ArgList<T...> args(Arg<T>... declared) {
  return ArgList<T...>{declared...};
}

// The named arguments of one call.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json* object) : command_(command), object_(object) {}

  template <typename T>
  Result<T> read(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if constexpr (args_detail::IsOptional<T>::value) {
      using Inner = typename T::value_type;
      if (!value || value->is_null()) return T{};
      auto got = args_detail::Reader<Inner>::read(*value);
      if (!got) return std::unexpected(invalid(key, got.error().message));
      return T{std::move(*got)};
    } else {
      if (!value) return std::unexpected(missing(key));
      auto got = args_detail::Reader<T>::read(*value);
      if (!got) return std::unexpected(invalid(key, got.error().message));
      return std::move(*got);
    }
  }

  // Every field of the record, in declared order; the first bad one is
  // answered as read<T> answers it.
  template <store::Described R>
  Result<R> read_record() const {
    R out{};
    std::optional<std::string> error;
    std::apply([&](const auto&... field) { (read_member(field, out, error), ...); }, store::Shape<R>::fields);
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  template <typename R, typename M>
  void read_member(const store::Field<R, M>& field, R& out, std::optional<std::string>& error) const {
    if (error) return;
    if constexpr (!args_detail::IsOptional<M>::value) {
      if (field.presence == store::Presence::defaulted) {
        // Absent or null keeps the record's default.
        auto got = read<std::optional<M>>(field.key);
        if (!got)
          error = std::move(got.error().message);
        else if (*got)
          out.*field.member = std::move(**got);
        return;
      }
    }
    auto got = read<M>(field.key);
    if (!got)
      error = std::move(got.error().message);
    else
      out.*field.member = std::move(*got);
  }

  const nlohmann::json* find(std::string_view key) const;
  std::string_view command_;
  const nlohmann::json* object_;
};

}  // namespace doskel::app
