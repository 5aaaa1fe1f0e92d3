#pragma once
// Building blocks of the record codecs, and the decoders of lists, maps and optional values of records.
//
// Each record lists its members once, in declaration order, as `template <class V, class R> void Fields(V&,
// R&)` calling v("key", r.Member[, flags]). The same list drives ObjectEncoder (an ordered_json object in
// that order) and ObjectDecoder (lenient: keys matched ignoring case, unknown keys ignored, a member of the
// wrong type left at its zero value; the first problem is remembered and returned at the end).
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/nullable.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// Primitive members. null leaves the target unchanged; a value of another kind fails.
Result<void> FromJson(const nlohmann::json& v, std::string& out);
Result<void> FromJson(const nlohmann::json& v, bool& out);
Result<void> FromJson(const nlohmann::json& v, int16_t& out);
Result<void> FromJson(const nlohmann::json& v, int32_t& out);
Result<void> FromJson(const nlohmann::json& v, int64_t& out);
Result<void> FromJson(const nlohmann::json& v, uint64_t& out);
Result<void> FromJson(const nlohmann::json& v, double& out);

namespace codec {

// "string", "number", "bool", "object", "array" or "null".
const char* KindName(const nlohmann::json& v);
// The member's JSON text, compact.
std::string RawText(const nlohmann::json& v);
Error TypeError(const nlohmann::json& v, const char* target);

constexpr int kOmitEmpty = 1;
constexpr int kExactKey = 2;  // decoding matches the key's letter case exactly

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else if constexpr (requires { v.has_value(); })
    return !v.has_value() || IsEmpty(*v);
  else if constexpr (std::is_same_v<T, NullString> || std::is_same_v<T, RawJSON>)
    return !v.Valid || v.String.empty();
  else
    return false;
}

template <class T>
auto Plain(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>)
    return json::Value(v);
  else
    return ToJson(v);  // json::Value, or Result<json::Value> where encoding can fail
}

}  // namespace codec

// Lists: null gives an empty list; elements that fail keep their zero value.
template <class T>
Result<void> FromJson(const nlohmann::json& v, std::vector<T>& out) {
  if (v.is_null()) return out.clear(), Result<void>{};
  if (!v.is_array()) return std::unexpected(codec::TypeError(v, "list"));
  out.clear();
  out.reserve(v.size());
  Result<void> first;
  for (const auto& e : v) {
    auto r = FromJson(e, out.emplace_back());
    if (!r && first) first = r;
  }
  return first;
}

// A list that remembers whether the server sent null (nullopt) or a list.
template <class T>
Result<void> FromJson(const nlohmann::json& v, std::optional<std::vector<T>>& out) {
  if (v.is_null()) return out.reset(), Result<void>{};
  if (!v.is_array()) return std::unexpected(codec::TypeError(v, "list"));  // leaves the list as it was
  out.emplace();
  return FromJson(v, *out);
}

template <class T>
Result<void> FromJson(const nlohmann::json& v, std::map<std::string, T>& out) {
  if (v.is_null()) return out.clear(), Result<void>{};
  if (!v.is_object()) return std::unexpected(codec::TypeError(v, "map"));
  Result<void> first;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = FromJson(it.value(), out[it.key()]);
    if (!r && first) first = r;
  }
  return first;
}

template <class T>
Result<void> FromJson(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) return out.reset(), Result<void>{};
  return FromJson(v, out.emplace());
}

namespace codec {

class ObjectDecoder {
 public:
  ObjectDecoder(const nlohmann::json& j, const char* record) : j_(j) {
    if (!j.is_object() && !j.is_null()) first_ = std::unexpected(TypeError(j, record));
  }
  template <class T>
  void operator()(std::string_view key, T& field, int flags = 0) {
    const nlohmann::json* v = nullptr;
    if (flags & kExactKey) {
      if (auto it = j_.find(key); j_.is_object() && it != j_.end()) v = &*it;
    } else {
      v = json::Find(j_, key);
    }
    if (!v) return;
    auto r = FromJson(*v, field);
    if (!r && first_) first_ = r;
  }
  Result<void> Done() { return first_; }

 private:
  const nlohmann::json& j_;
  Result<void> first_;
};

class ObjectEncoder {
 public:
  template <class T>
  void operator()(std::string_view key, const T& field, int flags = 0) {
    if ((flags & kOmitEmpty) && IsEmpty(field)) return;
    obj_[std::string(key)] = Encode(field);
  }
  Result<json::Value> Done() {
    if (!error_.message.empty()) return std::unexpected(error_);
    return std::move(obj_);
  }

 private:
  template <class T>
  json::Value Encode(const T& v) {
    if constexpr (requires { v.has_value(); }) {
      return v ? Encode(*v) : json::Value(nullptr);
    } else if constexpr (requires { v.begin()->first; }) {
      json::Value m = json::Value::object();
      for (const auto& [k, e] : v) m[k] = Encode(e);  // std::map: ascending key order
      return m;
    } else if constexpr (requires { v.begin(); } && !std::is_same_v<T, std::string>) {
      json::Value a = json::Value::array();
      for (const auto& e : v) a.push_back(Encode(e));
      return a;
    } else if constexpr (requires { Plain(v).has_value(); }) {
      auto r = Plain(v);
      if (!r) {
        if (error_.message.empty()) error_ = r.error();
        return nullptr;
      }
      return std::move(*r);
    } else {
      return Plain(v);
    }
  }
  json::Value obj_ = json::Value::object();
  Error error_;
};

// Decodes a record through its Fields; `name` is the record's name in error texts.
template <class R, class F>
Result<void> DecodeWith(const nlohmann::json& j, R& out, const char* name, F fields) {
  ObjectDecoder d(j, name);
  fields(d, out);
  return d.Done();
}

// Encodes a record whose Fields cannot fail.
template <class R, class F>
json::Value EncodeWith(const R& r, F fields) {
  ObjectEncoder e;
  fields(e, r);
  return *e.Done();
}

}  // namespace codec
}  // namespace kelvo::records
