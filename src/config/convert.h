#pragma once
// Value text to typed fields: the file's and the environment's rules for booleans, integers, floating point,
// text, optionals, lists and types with their own parser. Errors give the reason alone; the reader adds the
// location.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

namespace kelvo::config {

struct Calendar;  // config/values.h

// How the reader converts text for a key (or for a list's elements).
enum class ValueKind { Text, Bool, Int, Uint, Float, Parsed };

namespace convert {
Result<bool> BoolFromFile(std::string_view text);
Result<bool> BoolFromEnv(std::string_view text);
Result<int64_t> Int(std::string_view text, int bits, const std::string& type_name);
Result<uint64_t> Uint(std::string_view text, int bits, const std::string& type_name);
Result<double> Float(std::string_view text, int bits, const std::string& type_name);
}  // namespace convert

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using type = T;
};

// Types with their own parser provide UnmarshalText, or an UnmarshalValue(T&, text) overload found by
// argument-dependent lookup (for types whose header the configuration code does not own).
// Those that count calendar days take `calendar` as well.
template <class T>
Result<void> ParseInto(T& v, std::string_view text, const Calendar* calendar) {
  if constexpr (requires { UnmarshalValue(v, text); }) {
    return UnmarshalValue(v, text);
  } else if constexpr (requires { v.UnmarshalText(text, calendar); }) {
    return v.UnmarshalText(text, calendar);
  } else {
    return v.UnmarshalText(text);
  }
}

template <class T>
constexpr ValueKind KindOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return ValueKind::Text;
  else if constexpr (std::is_same_v<T, bool>)
    return ValueKind::Bool;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return ValueKind::Int;
  else if constexpr (std::is_integral_v<T>)
    return ValueKind::Uint;
  else if constexpr (std::is_floating_point_v<T>)
    return ValueKind::Float;
  else
    return ValueKind::Parsed;
}

template <class T>
std::string TypeName() {
  constexpr int bits = sizeof(T) * 8;
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int";  // the model's plain integer
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return "int" + std::to_string(bits);
  else if constexpr (std::is_integral_v<T>)
    return "uint" + std::to_string(bits);
  else if constexpr (std::is_floating_point_v<T>)
    return "float" + std::to_string(bits);
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else
    return "value";
}

// One scalar from text. `from_env` selects the environment's boolean rule and a fresh value for parsed
// types; file values of parsed types go into the value already held (lists of regions accumulate).
template <class T>
Result<void> Scalar(T& out, std::string_view text, bool from_env, const Calendar* calendar) {
  constexpr ValueKind kind = KindOf<T>();
  if constexpr (kind == ValueKind::Text) {
    out = std::string(text);
  } else if constexpr (kind == ValueKind::Bool) {
    auto b = from_env ? convert::BoolFromEnv(text) : convert::BoolFromFile(text);
    if (!b) return std::unexpected(b.error());
    out = *b;
  } else if constexpr (kind == ValueKind::Int) {
    auto n = convert::Int(text, sizeof(T) * 8, TypeName<T>());
    if (!n) return std::unexpected(n.error());
    out = static_cast<T>(*n);
  } else if constexpr (kind == ValueKind::Uint) {
    auto n = convert::Uint(text, sizeof(T) * 8, TypeName<T>());
    if (!n) return std::unexpected(n.error());
    out = static_cast<T>(*n);
  } else if constexpr (kind == ValueKind::Float) {
    auto n = convert::Float(text, sizeof(T) * 8, TypeName<T>());
    if (!n) return std::unexpected(n.error());
    out = static_cast<T>(*n);
  } else if (from_env) {
    T fresh{};
    auto r = ParseInto(fresh, text, calendar);
    if (!r) return r;
    out = std::move(fresh);
  } else {
    return ParseInto(out, text, calendar);
  }
  return {};
}

Result<void> BlankNotSupported();

template <class T>
Result<void> FromFile(T& field, const std::optional<std::string>& value, const Calendar* calendar = nullptr) {
  if constexpr (IsVector<T>::value) {
    if (!value) {
      field.clear();
      return {};
    }
    typename IsVector<T>::type elem{};
    auto r = Scalar(elem, *value, false, calendar);
    if (!r) return r;
    field.push_back(std::move(elem));
    return {};
  } else if constexpr (IsOptional<T>::value) {
    using U = typename IsOptional<T>::type;
    if (!value) {
      if constexpr (std::is_same_v<U, bool>) {
        field = true;
        return {};
      } else {
        return BlankNotSupported();
      }
    }
    U v = field.value_or(U{});
    auto r = Scalar(v, *value, false, calendar);
    if (!r) return r;
    field = std::move(v);
    return {};
  } else {
    if (!value) {
      if constexpr (std::is_same_v<T, bool>) {
        field = true;
        return {};
      } else {
        return BlankNotSupported();
      }
    }
    return Scalar(field, *value, false, calendar);
  }
}

std::vector<std::string_view> SplitComma(std::string_view text);

template <class T>
Result<void> FromEnv(T& field, std::string_view text, const Calendar* calendar = nullptr) {
  if constexpr (IsVector<T>::value) {
    T list;
    for (auto piece : SplitComma(text)) {
      typename IsVector<T>::type elem{};
      auto r = Scalar(elem, piece, true, calendar);
      if (!r) return r;
      list.push_back(std::move(elem));
    }
    field = std::move(list);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    typename IsOptional<T>::type v{};
    auto r = Scalar(v, text, true, calendar);
    if (!r) return r;
    field = std::move(v);
    return {};
  } else {
    return Scalar(field, text, true, calendar);
  }
}

}  // namespace detail

}  // namespace kelvo::config
