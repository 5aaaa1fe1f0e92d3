/*
 * Fills a described model from configuration text and then from environment variables. The text
 * passes a size limit, is parsed into entries, and the entries are stored in two walks, plain
 * sections before keyed ones, so that new keyed members copy finished defaults. Overrides run
 * after the file pass and so win over it. Names the model does not know are gathered and returned
 * as a failure only at the end, when the model is already filled. Nothing is rolled back: after
 * any error the model keeps what was stored before it.
 */
#include "config/reader.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "config/syntax.h"
#include "platform/file.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::config {

// The match is exact, case included: keyed "EvictionPolicy" looks for plain
// "Default_EvictionPolicy". On -1 callers pass a null seed, and new members start as an empty
// record.
int ModelDesc::DefaultSectionOf(const std::string& keyed_name) const {
  std::string want = "Default_" + keyed_name;
  for (size_t i = 0; i < sections.size(); ++i)
    if (!sections[i].keyed && sections[i].name == want) return static_cast<int>(i);
  return -1;
}

// The types must agree because SectionDesc::member casts the untyped seed to the keyed section's
// record type without a check. Stops at the first mismatch; *problem is written only then.
bool ValidateModel(const ModelDesc& desc, std::string* problem) {
  for (const auto& s : desc.sections) {
    if (!s.keyed) continue;
    int d = desc.DefaultSectionOf(s.name);
    if (d >= 0 && desc.sections[d].record_type != s.record_type) {
      *problem = "Default_" + s.name + " does not have the record type of " + s.name;
      return false;
    }
  }
  return true;
}

// ---- Applying the file -----------------------------------------------------------------------------

namespace {

using syntax::Entry;

// Makes "Cache-Timeout" and "cache_timeout" the same name. Index lowers case but keeps dashes, so
// a model name or alias with a dash would never be found.
std::string FoldName(std::string_view s) {
  std::string out = ToLower(s);
  for (auto& c : out)
    if (c == '-') c = '_';
  return out;
}

// Names appear as the file spells them, not folded, so the user can search for them. A keyed entry
// without a subsection shows as subsection "".
std::string Location(const Entry& e, bool keyed, bool with_var) {
  std::string loc = "section \"" + e.section + "\"";
  if (keyed) loc += ", subsection \"" + e.subsection.value_or("") + "\"";
  if (with_var) loc += ", variable \"" + e.name + "\"";
  return loc;
}

// Lookup tables for names as they match in the file.
struct Index {
  // Compared by address only, to notice a replaced section list; never followed.
  const SectionDesc* built_for = nullptr;  // the sections it describes
  size_t section_count = 0;
  std::unordered_map<std::string, int> sections;
  // Runs parallel to ModelDesc::sections: keys[i] maps a folded name to a position in section i's
  // record.
  std::vector<std::unordered_map<std::string, int>> keys;  // per section
  std::vector<int> defaults;                               // per keyed section: its Default_ section or -1
  // Since emplace keeps an existing entry, of two names equal but for case the first described
  // wins.
  explicit Index(const ModelDesc& m) : built_for(m.sections.data()), section_count(m.sections.size()) {
    keys.resize(m.sections.size());
    for (size_t i = 0; i < m.sections.size(); ++i) {
      defaults.push_back(m.sections[i].keyed ? m.DefaultSectionOf(m.sections[i].name) : -1);
      sections.emplace(ToLower(m.sections[i].name), static_cast<int>(i));
      const auto& ks = m.sections[i].record->keys;
      for (size_t k = 0; k < ks.size(); ++k)
        keys[i].emplace(ToLower(ks[k].alias.empty() ? ks[k].name : ks[k].alias), static_cast<int>(k));
    }
  }
};

// Unrecognised names only produce warnings: the read goes on and they are returned in *warnings_text.
// The description's lookup tables, built once; rebuilt if the sections were replaced since.
std::shared_ptr<const Index> IndexOf(const ModelDesc& m) {
  // One lock serves all descriptions, because name_index changes even on a const ModelDesc that
  // several threads may read. Callers hold the result as a shared_ptr, so a rebuild elsewhere
  // cannot free tables in use.
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto cached = std::static_pointer_cast<const Index>(m.name_index);
  // Renaming a section or key in place changes neither address nor count, so the old tables would
  // stay in use.
  if (cached && cached->built_for == m.sections.data() && cached->section_count == m.sections.size())
    return cached;
  auto index = std::make_shared<const Index>(m);
  m.name_index = index;
  return index;
}

Result<void> ApplyEntries(const std::vector<Entry>& entries, ModelRef model, std::string* warnings_text) {
  const ModelDesc& m = *model.desc;
  auto index_ptr = IndexOf(m);
  const Index& index = *index_ptr;
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& loc) { warnings.push_back("can't store data at " + loc); };
  std::string folded_section;
  // Plain sections go first so that the order in the file does not matter: a member
  // [EvictionPolicy "a"] written above [Default_EvictionPolicy] still starts from the defaults set
  // below it.
  for (int walk = 0; walk < 2; ++walk) {
    bool keyed_walk = walk == 1;
    for (const Entry& e : entries) {
      auto sit = index.sections.find(FoldName(e.section));
      if (sit == index.sections.end()) {
        warn(Location(e, false, false));
        continue;
      }
      const SectionDesc& sec = m.sections[sit->second];
      if (sec.keyed != keyed_walk) continue;
      void* rec;
      if (!sec.keyed) {
        // A plain section has a single record, so an entry with a subsection has nowhere to go.
        if (e.subsection) {
          warn(Location(e, false, false));
          continue;
        }
        if (e.header) continue;
        rec = sec.plain(model.root);
      } else {
        int d = index.defaults[sit->second];
        const void* seed = d >= 0 ? m.sections[d].plain(model.root) : nullptr;
        // The seed counts only when the member is missing; later entries get the existing record.
        // Without a subsection the member's name is the empty string.
        rec = sec.member(model.root, e.subsection ? *e.subsection : std::string(), seed);
        // Tested after the member call, so a bare header with no variables still creates its
        // member.
        if (e.header) continue;
      }
      const auto& keys = index.keys[sit->second];
      auto kit = keys.find(FoldName(e.name));
      if (kit == keys.end()) {
        warn(Location(e, sec.keyed, true));
        continue;
      }
      // A bad value ends the read at once, and the warnings gathered so far are dropped.
      auto r = sec.record->keys[kit->second].set_from_file(rec, e.value, model.calendar);
      if (!r) return Fail(r.error().message + " at " + Location(e, sec.keyed, true));
    }
  }
  // *warnings_text is left untouched here, so callers pass in an empty string and test it
  // afterwards.
  if (warnings.empty()) return {};
  *warnings_text = warnings.size() == 1 ? "warning:\n" : "warnings:\n";
  for (const auto& w : warnings) *warnings_text += w + "\n";
  return {};
}

// The file pass: a syntax or conversion error fails; warnings come back in *warnings_text.
Result<void> FilePass(std::string_view text, ModelRef model, const std::string& file_name,
                      std::string* warnings_text) {
  // Exactly 16777216 bytes still pass. ReadWithEnvInto depends on this check to refuse a stream it
  // stopped reading early.
  if (text.size() > kMaxConfigBytes)
    return Fail(Sprintf("file too large for a configuration file (more than %llu bytes)",
                        static_cast<unsigned long long>(kMaxConfigBytes)));
  auto entries = syntax::Parse(text, file_name);
  if (!entries) return std::unexpected(entries.error());
  return ApplyEntries(*entries, model, warnings_text);
}

// The limit is tested after each chunk, so an endless source is given up at most 65536 bytes past
// it.
Result<std::string> ReadAll(platform::File& file, const std::string& path) {
  std::string data;
  char buf[65536];
  while (true) {
    auto n = file.Read(buf, sizeof buf);
    if (!n) return Fail(SystemError("read", path, n.error()));
    if (*n == 0) break;
    data.append(buf, *n);
    if (data.size() > kMaxConfigBytes)
      return Fail(Sprintf("read %s: file too large for a configuration file (more than %llu bytes)",
                          path.c_str(), static_cast<unsigned long long>(kMaxConfigBytes)));
  }
  return data;
}

Result<std::string> ReadFile(const std::string& file) {
  auto opened = platform::File::Open(file);
  if (!opened) return Fail(SystemError("open", file, opened.error()));
  return ReadAll(*opened, file);
}

}  // namespace

// ---- Environment -----------------------------------------------------------------------------------

EnvMap mapFromEnviron(const std::vector<std::string>& entries) {
  // "A=b=c" gives A the value "b=c" and "A=" an empty value; an entry without "=" is dropped.
  EnvMap env;
  for (const auto& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  return env;
}

// Variables are named prefix, section and key in upper case, with the key's model name and not its
// file alias. In keyed sections the member's name stands between section and key in its own case.
// Variables that match nothing are ignored without a warning.
Result<void> applyEnvOverrides(const EnvMap& env, std::string_view prefix, ModelRef model) {
  std::string p(prefix);
  if (!p.empty() && p.back() != '_') p += '_';
  const ModelDesc& m = *model.desc;
  for (const SectionDesc& sec : m.sections) {
    std::string sp = p + ToUpper(sec.name) + "_";
    const auto& keys = sec.record->keys;
    if (!sec.keyed) {
      void* rec = sec.plain(model.root);
      for (const KeyDesc& k : keys) {
        auto it = env.find(sp + ToUpper(k.name));
        if (it == env.end()) continue;
        if (auto r = k.set_from_env(rec, it->second, model.calendar); !r) return r;
      }
      continue;
    }
    // Maps the rest of each variable name after the section to its value. Each use erases its
    // entry, so what remains after the existing members can only name new ones.
    std::map<std::string, std::string> candidates;
    // The map is sorted, so names sharing the prefix are neighbours and the scan ends at the first
    // other name.
    for (auto it = env.lower_bound(sp); it != env.end() && it->first.starts_with(sp); ++it)
      if (it->first.size() > sp.size()) candidates.emplace(it->first.substr(sp.size()), it->second);
    if (candidates.empty()) continue;
    // Existing members go first, matched by their full name, so a name with underscores is not
    // split in the wrong place.
    for (const std::string& member : sec.member_names(model.root)) {
      void* rec = sec.find_member(model.root, member);
      for (const KeyDesc& k : keys) {
        // The member with the empty name is addressed by the key alone, as in "MAXAGE".
        auto it = candidates.find(member.empty() ? ToUpper(k.name) : member + "_" + ToUpper(k.name));
        if (it == candidates.end()) continue;
        std::string value = std::move(it->second);
        candidates.erase(it);
        if (auto r = k.set_from_env(rec, value, model.calendar); !r) return r;
      }
    }
    if (candidates.empty()) continue;
    // The seed is the Default_ record as it stands now, so its own overrides reach new members
    // only if that section comes earlier in the description.
    int d = m.DefaultSectionOf(sec.name);
    const void* seed = d >= 0 ? m.sections[d].plain(model.root) : nullptr;
    // If one key's name ends another's after an underscore, as B does A_B, the key described first
    // takes the variable.
    for (const KeyDesc& k : keys) {
      // Appended rather than "_" + ...: GCC 12 warns wrongly (-Wrestrict) about the insertion at the front.
      std::string suffix = "_";
      suffix += ToUpper(k.name);
      // No step in the loop header: erase already returns the next entry.
      for (auto it = candidates.begin(); it != candidates.end();) {
        if (!it->first.ends_with(suffix)) {
          ++it;
          continue;
        }
        // "nightly_MAXAGE" has 14 characters and the suffix 7, which leaves "nightly".
        std::string member = it->first.substr(0, it->first.size() - suffix.size());
        void* rec = sec.member(model.root, member, seed);
        std::string value = std::move(it->second);
        it = candidates.erase(it);
        if (auto r = k.set_from_env(rec, value, model.calendar); !r) return r;
      }
    }
  }
  return {};
}

// ---- Reading -------------------------------------------------------------------------------------

Result<void> ReadTextInto(std::string_view text, ModelRef model, const std::string& file_name) {
  std::string warnings;
  if (auto r = FilePass(text, model, file_name, &warnings); !r) return r;
  if (!warnings.empty()) return Fail(warnings);
  return {};
}

Result<void> readWithMapInto(std::string_view text, const EnvMap& env, std::string_view prefix,
                             ModelRef model, const std::string& file_name) {
  std::string warnings;
  if (auto r = FilePass(text, model, file_name, &warnings); !r) return r;
  // Runs before the warnings are returned, so an unknown name in the file does not keep overrides
  // from being applied.
  if (auto r = applyEnvOverrides(env, prefix, model); !r) return r;
  if (!warnings.empty()) return Fail(warnings);
  return {};
}

Result<void> ReadWithEnvInto(std::istream& in, std::string_view prefix, ModelRef model, const EnvMap& env) {
  std::string data;
  char buf[65536];
  // The last, short chunk makes read fail but leaves gcount above zero; without the second test it
  // would be lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxConfigBytes) break;
  }
  return readWithMapInto(data, env, prefix, model);
}

Result<void> ReadFileWithEnvInto(const std::string& file, std::string_view prefix, ModelRef model,
                                 const EnvMap& env) {
  auto data = ReadFile(file);
  if (!data) return std::unexpected(data.error());
  // No file name is passed on, so syntax errors carry only line and column; ReadFilePlainInto
  // passes it.
  return readWithMapInto(*data, env, prefix, model);
}

Result<void> ReadFilePlainInto(ModelRef model, const std::string& file) {
  auto data = ReadFile(file);
  if (!data) return std::unexpected(data.error());
  return ReadTextInto(*data, model, file);
}

}  // namespace kelvo::config
