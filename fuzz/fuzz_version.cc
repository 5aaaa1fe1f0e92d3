// Version numbers over arbitrary text. Parsing is checked against a plain reading of the rule (split at the
// separators, white space refused, non-digits dropped, 64-bit overflow refused); the comparisons must be
// antisymmetric and transitive and agree with Equals; Bioconductor releases from arbitrary JSON must encode
// to a form that decodes and encodes to itself.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/version.h"

namespace {

using namespace kelvo::records;

// What the plain reading expects of the parser: the parts in order when it succeeds, or the exact
// error text and no parts when it fails. A text without a single non-empty field succeeds with no
// parts.
struct Reference {
  bool ok = true;
  std::string error;
  std::vector<int64_t> parts;
};

// Splits raw at the characters in seps and closes a field at each one. Empty fields vanish and
// non-digits inside a field are dropped, so with ".-" the text "1..2a-3" gives {1, 2, 3}. Once a
// field has failed, finish returns at once, so the first error is the one reported.
Reference ReadParts(std::string_view raw, std::string_view seps) {
  Reference ref;
  std::string field;
  auto finish = [&] {
    if (field.empty() || !ref.ok) return;
    // U+0085 and U+00A0 count as white space too. Each takes two bytes in UTF-8, so they are
    // searched for as pairs; the loop below covers the ASCII ones.
    bool space = field.find("\xc2\x85") != std::string::npos || field.find("\xc2\xa0") != std::string::npos;
    for (char c : field) space = space || std::string_view(" \t\n\r\v\f").find(c) != std::string_view::npos;
    if (space) {
      ref = {false, "Unable to parse version that contains whitespace: '" + std::string(raw) + "'", {}};
      return;
    }
    // 128 bits, so that the step past the 64-bit limit can be computed before it is tested:
    // 9223372036854775807 passes and 9223372036854775808 is refused. A field without digits, such
    // as "abc", leaves n at 0 and still counts as a part.
    __int128 n = 0;
    for (char c : field) {
      if (c < '0' || c > '9') continue;
      n = n * 10 + (c - '0');
      if (n > std::numeric_limits<int64_t>::max()) {
        ref = {false, "Unable to parse version: '" + std::string(raw) + "'", {}};
        return;
      }
    }
    ref.parts.push_back(static_cast<int64_t>(n));
    field.clear();
  };
  for (char c : raw) {
    if (seps.find(c) != std::string_view::npos)
      finish();
    else
      field += c;
  }
  // The last field has no separator after it to close it.
  finish();
  return ref;
}

// Holds the parser, UnmarshalText and the JSON round trip against each other and against
// ReadParts. A refused text gives back an empty Version, so the comparisons in the caller also
// meet unset ones.
Version CheckVersion(std::string_view text) {
  auto v = ParseNewVersion(text);
  // The error texts hold the raw text with %s, so a NUL byte would cut them short.
  Reference ref = ReadParts(text, ".-");
  if (text.find('\0') == std::string_view::npos) {
    if (v.has_value() != ref.ok) __builtin_trap();
    if (!v && v.error().message != ref.error) __builtin_trap();
  }
  // UnmarshalText must keep the raw text even when it refuses it, while Set stays false.
  Version u;
  auto ur = u.UnmarshalText(text);
  if (ur.has_value() != v.has_value() || u.Raw != text) __builtin_trap();
  if (!v) {
    if (u.Set) __builtin_trap();
    return Version{};
  }
  // The empty text is accepted but leaves the version unset, so Set has to equal "text is not
  // empty".
  if (v->Set != !text.empty() || v->Raw != text || !u.Equals(*v) || u.Parts != v->Parts) __builtin_trap();
  if (!text.empty() && v->Parts != ref.parts) __builtin_trap();
  // The named fields mirror the first four parts, with 0 for missing ones: "1.2" gives 1, 2, 0, 0.
  // A fifth part shows up in Parts alone.
  const int64_t slots[] = {v->Major, v->Minor, v->Patch, v->Rev};
  for (size_t i = 0; i < 4; ++i)
    if (slots[i] != (i < v->Parts.size() ? v->Parts[i] : 0)) __builtin_trap();

  // The JSON form holds the text exactly.
  auto j = ToJson(*v);
  Version back;
  if (!FromJson(nlohmann::json(j), back) || !back.Equals(*v) || back.Parts != v->Parts) __builtin_trap();
  return *v;
}

// The same check for manifest versions, split at "/" and ".": "3/12.1" gives Schema 3, Major 12,
// Minor 1. Only success is compared, not the error text, so NUL bytes need no exception here.
ManifestVersion CheckManifest(std::string_view text) {
  auto m = ParseNewManifestVersion(text);
  Reference ref = ReadParts(text, "/.");
  if (m.has_value() != ref.ok) __builtin_trap();
  if (!m) return ManifestVersion{};
  if (!text.empty() && m->Parts != ref.parts) __builtin_trap();
  const int64_t slots[] = {m->Schema, m->Major, m->Minor};
  for (size_t i = 0; i < 3; ++i)
    if (slots[i] != (i < m->Parts.size() ? m->Parts[i] : 0)) __builtin_trap();
  return *m;
}

// The result must lie in -1..1, change sign when the arguments are swapped, and be 0 exactly when
// Equals holds. The caller also pairs a version with itself, where the sign rule forces 0.
void CompareVersionPair(const Version& a, const Version& b) {
  int ab = CompareVersions(a, b), ba = CompareVersions(b, a);
  if (ab < -1 || ab > 1 || ab != -ba) __builtin_trap();
  if ((ab == 0) != a.Equals(b)) __builtin_trap();
}

void CompareManifestPair(const ManifestVersion& a, const ManifestVersion& b) {
  bool lt = a.LessThan(b), gt = a.GreaterThan(b), le = a.LessThanOrEqual(b);
  if (lt != b.GreaterThan(a) || gt != b.LessThan(a) || (lt && gt)) __builtin_trap();
  // When just one side is set, all the orderings and major comparisons must be false, so "not
  // greater" does not imply "less or equal" here. That equivalence is required below, where both
  // are set or both unset.
  if (a.Set != b.Set) {
    if (lt || gt || le || a.EqualsMajor(b) || a.LessThanMajor(b)) __builtin_trap();
    return;
  }
  if (le != !gt) __builtin_trap();
  if (a.EqualsMajor(b) != b.EqualsMajor(a)) __builtin_trap();
  if (a.LessThanMajor(b) && (b.LessThanMajor(a) || a.EqualsMajor(b))) __builtin_trap();
  // A smaller schema.major is a smaller version.
  if (a.LessThanMajor(b) && !lt) __builtin_trap();
}

void CheckBioconductor(std::string_view text) {
  // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
  // throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  BioconductorVersion v;
  if (!FromJson(j, v)) return;
  if (!v.AdditionalTypes.empty()) __builtin_trap();
  auto once = ToJson(v);
  BioconductorVersion again;
  if (!FromJson(nlohmann::json(once), again)) __builtin_trap();
  if (again.Version != v.Version || again.Devel != v.Devel || again.Release != v.Release ||
      again.Types.size() != v.Types.size())
    __builtin_trap();
  // Compared with the first encoding, not with the input, which may be written differently and
  // still decode to the same value.
  if (ToJson(again) != once) __builtin_trap();
}

}  // namespace

// The low bit of the first byte chooses the target: odd sends the rest to the Bioconductor check,
// even to the version checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckBioconductor(rest);
    return 0;
  }
  // Up to three texts, separated by line feeds.
  std::vector<std::string_view> texts;
  // After two line feeds the remainder is the third text, whatever it still holds: "a\nb\nc\nd"
  // gives "a", "b" and "c\nd".
  while (texts.size() < 2) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    texts.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  texts.push_back(rest);

  std::vector<Version> versions;
  std::vector<ManifestVersion> manifests;
  for (auto t : texts) {
    versions.push_back(CheckVersion(t));
    manifests.push_back(CheckManifest(t));
  }
  for (const auto& a : versions)
    for (const auto& b : versions) CompareVersionPair(a, b);
  for (const auto& a : manifests)
    for (const auto& b : manifests) CompareManifestPair(a, b);
  // Transitivity over every order of three texts.
  for (size_t i = 0; i < versions.size(); ++i)
    for (size_t j = 0; j < versions.size(); ++j)
      for (size_t k = 0; k < versions.size(); ++k) {
        const Version &a = versions[i], &b = versions[j], &c = versions[k];
        if (CompareVersions(a, b) <= 0 && CompareVersions(b, c) <= 0 && CompareVersions(a, c) > 0)
          __builtin_trap();
        // A set and an unset manifest version are not "less or equal" either way, so a mixed chain
        // fails the premise and is not tested.
        const ManifestVersion &x = manifests[i], &y = manifests[j], &z = manifests[k];
        if (x.LessThanOrEqual(y) && y.LessThanOrEqual(z) && !x.LessThanOrEqual(z)) __builtin_trap();
      }
  return 0;
}
