#pragma once
// The git-config-style reader with environment overrides. It knows no particular key: it fills a model
// described by a ModelDesc (sections, keys, value types), built once with the helpers below. The text's
// syntax is config/syntax.h, the conversion of value text to fields config/convert.h.
//
// Precedence: whatever the model holds (the defaults), then the file, then the environment.
// Errors are returned as values: syntax errors with their position, conversion errors with their location,
// and unrecognised names as a "warning:"/"warnings:" list after the whole read (overrides still applied).
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "config/convert.h"
#include "config/environment.h"
#include "util/error.h"

namespace kelvo::config {

// ---- Model description -----------------------------------------------------------------------------

struct KeyDesc {
  std::string name;   // model name
  std::string alias;  // name in the file when not empty; the model name then does not match
  ValueKind kind = ValueKind::Text;
  std::string type_name;                      // "int", "uint32", "float64", ... as shown in conversion errors
  int bits = 0;                               // integer and floating-point width
  bool optional = false;                      // absent until assigned
  bool list = false;                          // multi-valued
  std::optional<std::string> default_text;    // the built-in default, in file syntax; not used by the reader
  std::type_index value_type = typeid(void);  // the field's C++ type
  std::function<void*(void* rec)> address;    // the field inside a record
  // Field access and conversion on a record; built from a member pointer by Key(). Calendar durations count
  // on `calendar` (the system clock and local time when null).
  std::function<Result<void>(void* rec, const std::optional<std::string>& file_value,
                             const Calendar* calendar)>
      set_from_file;
  std::function<Result<void>(void* rec, std::string_view env_value, const Calendar* calendar)> set_from_env;
};

struct RecordDesc {
  std::vector<KeyDesc> keys;
};

struct SectionDesc {
  std::string name;  // model name
  bool keyed = false;
  std::type_index record_type = typeid(void);
  std::shared_ptr<const RecordDesc> record;
  // Plain: the record inside the root.
  std::function<void*(void* root)> plain;
  // Keyed: the member, created as a copy of *seed (or all zero when seed is null) when missing.
  std::function<void*(void* root, const std::string& member, const void* seed)> member;
  std::function<void*(void* root, const std::string& member)> find_member;  // nullptr when missing
  std::function<std::vector<std::string>(void* root)> member_names;
};

struct ModelDesc {
  std::type_index root_type = typeid(void);
  std::vector<SectionDesc> sections;
  // The plain section named "Default_" + name, or -1.
  int DefaultSectionOf(const std::string& keyed_name) const;

  // Name lookup tables built on the first read (internal to the reader).
  mutable std::shared_ptr<const void> name_index;
};

// A key of record type Rec held in the member `field`.
template <class Rec, class T>
KeyDesc Key(std::string name, T Rec::*field, std::string alias = {}) {
  using Elem = std::conditional_t<
      detail::IsVector<T>::value, typename detail::IsVector<T>::type,
      std::conditional_t<detail::IsOptional<T>::value, typename detail::IsOptional<T>::type, T>>;
  KeyDesc k;
  k.name = std::move(name);
  k.alias = std::move(alias);
  k.kind = detail::KindOf<Elem>();
  k.type_name = detail::TypeName<Elem>();
  if constexpr (std::is_arithmetic_v<Elem>) k.bits = sizeof(Elem) * 8;
  k.optional = detail::IsOptional<T>::value;
  k.list = detail::IsVector<T>::value;
  k.value_type = typeid(T);
  k.address = [field](void* rec) -> void* { return &(static_cast<Rec*>(rec)->*field); };
  k.set_from_file = [field](void* rec, const std::optional<std::string>& v, const Calendar* calendar) {
    return detail::FromFile(static_cast<Rec*>(rec)->*field, v, calendar);
  };
  k.set_from_env = [field](void* rec, std::string_view v, const Calendar* calendar) {
    return detail::FromEnv(static_cast<Rec*>(rec)->*field, v, calendar);
  };
  return k;
}

template <class Root, class Rec>
SectionDesc PlainSection(std::string name, Rec Root::*section, std::shared_ptr<const RecordDesc> record) {
  SectionDesc s;
  s.name = std::move(name);
  s.record_type = typeid(Rec);
  s.record = std::move(record);
  s.plain = [section](void* root) -> void* { return &(static_cast<Root*>(root)->*section); };
  return s;
}

template <class Root, class Rec>
SectionDesc KeyedSection(std::string name, std::map<std::string, Rec> Root::*section,
                         std::shared_ptr<const RecordDesc> record) {
  SectionDesc s;
  s.name = std::move(name);
  s.keyed = true;
  s.record_type = typeid(Rec);
  s.record = std::move(record);
  s.member = [section](void* root, const std::string& m, const void* seed) -> void* {
    auto& map = static_cast<Root*>(root)->*section;
    auto it = map.find(m);
    if (it == map.end()) it = map.emplace(m, seed ? *static_cast<const Rec*>(seed) : Rec{}).first;
    return &it->second;
  };
  s.find_member = [section](void* root, const std::string& m) -> void* {
    auto& map = static_cast<Root*>(root)->*section;
    auto it = map.find(m);
    return it == map.end() ? nullptr : &it->second;
  };
  s.member_names = [section](void* root) {
    std::vector<std::string> names;
    for (const auto& [n, _] : static_cast<Root*>(root)->*section) names.push_back(n);
    return names;
  };
  return s;
}

// A model and the object it describes.
struct ModelRef {
  const ModelDesc* desc;
  void* root;
  const Calendar* calendar = nullptr;  // what "30d" counts on; the system clock and local time when null
};

template <class Root>
ModelRef Bind(const ModelDesc& desc, Root& root, const Calendar* calendar = nullptr) {
  if (desc.root_type != typeid(Root)) std::abort();
  return ModelRef{&desc, &root, calendar};
}

// Checks a description: Default_ sections are plain with the record type of their keyed section.
bool ValidateModel(const ModelDesc& desc, std::string* problem);

// ---- Reading -------------------------------------------------------------------------------------

// Entries "name=value" split at the first "="; a later name replaces an earlier one.
EnvMap mapFromEnviron(const std::vector<std::string>& entries);

// Files larger than this are refused before parsing.
inline constexpr uint64_t kMaxConfigBytes = 16u << 20;

// Opens `file`, skips a byte-order mark and reads it with the overrides from `env`. Open errors are the
// system's ("open <file>: no such file or directory"). Syntax errors are positioned "line:col".
Result<void> ReadFileWithEnvInto(const std::string& file, std::string_view prefix, ModelRef model,
                                 const EnvMap& env);
Result<void> ReadWithEnvInto(std::istream& in, std::string_view prefix, ModelRef model, const EnvMap& env);
// The file pass alone, no overrides; syntax errors are positioned "file:line:col".
Result<void> ReadFilePlainInto(ModelRef model, const std::string& file);

// The file pass over `text` (syntax errors positioned with `file_name` when not empty), then, unless it
// failed, the overrides from `env`.
Result<void> readWithMapInto(std::string_view text, const EnvMap& env, std::string_view prefix,
                             ModelRef model, const std::string& file_name = {});
Result<void> applyEnvOverrides(const EnvMap& env, std::string_view prefix, ModelRef model);
// The file pass alone.
Result<void> ReadTextInto(std::string_view text, ModelRef model, const std::string& file_name = {});

}  // namespace kelvo::config
