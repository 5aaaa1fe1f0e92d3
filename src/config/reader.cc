#include "config/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "config/unicode.h"
#include "config/values.h"
#include "util/strings.h"

namespace kelvo::config {

int ModelDesc::DefaultSectionOf(const std::string& keyed_name) const {
  std::string want = "Default_" + keyed_name;
  for (size_t i = 0; i < sections.size(); ++i)
    if (!sections[i].keyed && sections[i].name == want) return static_cast<int>(i);
  return -1;
}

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

std::string SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return std::string(op) + " " + std::string(path) + ": " + reason;
}

// ---- Conversion rules ------------------------------------------------------------------------------

namespace convert {
namespace {

Result<bool> BoolWord(const std::string& lower) {
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  return Fail("failed to parse bool " + QuoteBack(lower));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::unexpected<Error> NumError(std::string_view text, const std::string& type, const std::string& reason) {
  return Fail("failed to parse " + Quote(text) + " as " + type + ": " + reason);
}

// Magnitude of a decimal or 0x-hexadecimal integer at the start of s; *used is the count of bytes read.
bool Magnitude(std::string_view s, uint64_t* out, bool* overflow, size_t* used) {
  unsigned base = 10;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') base = 16, i = 2;
  size_t start = i;
  uint64_t v = 0;
  *overflow = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    if (v > (UINT64_MAX - d) / base) *overflow = true;
    v = v * base + d;
  }
  *out = v;
  *used = i;
  return i > start;
}

}  // namespace

Result<bool> BoolFromFile(std::string_view text) { return BoolWord(ToLower(text)); }

Result<bool> BoolFromEnv(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!IsBlank(c)) s += c;
  return BoolWord(ToLower(s));
}

// The sign and magnitude of an integer text; the range is the caller's to check.
struct SignedMagnitude {
  bool neg = false;
  bool overflow = false;
  uint64_t mag = 0;
};

Result<SignedMagnitude> ReadInteger(std::string_view text, const std::string& type_name) {
  std::string_view s = Trim(text);
  SignedMagnitude n;
  n.neg = !s.empty() && s[0] == '-';
  std::string_view digits = s.substr(n.neg ? 1 : 0);
  size_t used;
  if (!Magnitude(digits, &n.mag, &n.overflow, &used)) return NumError(text, type_name, "expected integer");
  if (used < digits.size())
    return NumError(text, type_name, "extra characters " + Quote(digits.substr(used)));
  return n;
}

Result<int64_t> Int(std::string_view text, int bits, const std::string& type_name) {
  auto n = ReadInteger(text, type_name);
  if (!n) return std::unexpected(n.error());
  uint64_t limit = uint64_t{1} << (bits - 1);  // magnitude of the most negative value
  if (n->overflow || n->mag > limit || (!n->neg && n->mag == limit))
    return NumError(text, type_name, "value out of range");
  return n->neg ? static_cast<int64_t>(0 - n->mag) : static_cast<int64_t>(n->mag);
}

Result<uint64_t> Uint(std::string_view text, int bits, const std::string& type_name) {
  auto n = ReadInteger(text, type_name);
  if (!n) return std::unexpected(n.error());
  uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (n->overflow || n->mag > max || (n->neg && n->mag != 0)) return NumError(text, type_name, "value out of range");
  return n->mag;
}

Result<double> Float(std::string_view text, int bits, const std::string& type_name) {
  std::string_view s = Trim(text);
  // Decimal notation only: sign, digits, optional fraction, optional exponent.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mant = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mant;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return NumError(text, type_name, "expected number");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
    if (exp > 0) i = j;
  }
  if (i < s.size()) return NumError(text, type_name, "extra characters " + Quote(s.substr(i)));
  std::string num(s.substr(0, i));
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(num.c_str(), &end);
  if (errno == ERANGE && std::isinf(v)) return NumError(text, type_name, "value out of range");
  if (bits == 32 && std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)
    return NumError(text, type_name, "value out of range");
  return v;
}

}  // namespace convert

namespace detail {

Result<void> BlankNotSupported() { return Fail("blank value not supported for type"); }

std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      return out;
    }
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace detail

// ---- Tokenising and parsing ------------------------------------------------------------------------

namespace {

enum class Tok { Eof, Eol, Comment, LBrack, RBrack, Assign, Ident, String, Text, Illegal };

struct Pos {
  int line = 1;
  int col = 1;
};

struct Token {
  Tok tok = Tok::Eof;
  Pos pos;
  std::string text;  // identifier, or unquoted subsection name or value
};

// The first syntax error and how many there were.
struct Errors {
  std::string file;
  std::string first;
  int count = 0;
  void Add(Pos p, const std::string& msg) {
    if (count++ == 0)
      first = (file.empty() ? "" : file + ":") + std::to_string(p.line) + ":" + std::to_string(p.col) + ": " + msg;
  }
  std::string Text() const {
    return count > 1 ? Sprintf("%s (and %d more errors)", first.c_str(), count - 1) : first;
  }
};

constexpr char32_t kEof = 0xFFFFFFFF;

class Scanner {
 public:
  Scanner(std::string_view src, Errors* errs) : src_(src), errs_(errs) {
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") rd_ = 3, line_start_ = 3;
    Next();
  }

  Token Scan() {
    while (ch_ == ' ' || ch_ == '\t' || ch_ == '\r') Next();
    Token t;
    t.pos = Here();
    if (next_val_) {
      next_val_ = false;
      t.tok = Tok::Text;
      t.text = ScanValue();
      return t;
    }
    char32_t c = ch_;
    if (c == kEof) {
      t.tok = Tok::Eof;
      return t;
    }
    if (unicode::IsLetter(c) && c != unicode::kInvalid) {
      t.tok = Tok::Ident;
      t.text = ScanIdent();
      return t;
    }
    bool bad = bad_;  // already reported by Next()
    Next();
    switch (c) {
      case '\n': t.tok = Tok::Eol; return t;
      case '[': t.tok = Tok::LBrack; return t;
      case ']': t.tok = Tok::RBrack; return t;
      case '=':
        t.tok = Tok::Assign;
        next_val_ = true;
        return t;
      case '"':
        t.tok = Tok::String;
        t.text = ScanSubsection(t.pos);
        return t;
      case '#':
      case ';':
        t.tok = Tok::Comment;
        SkipComment();
        return t;
      default:
        break;
    }
    if (!bad) errs_->Add(t.pos, "illegal character " + FormatU(c));
    t.tok = Tok::Illegal;
    return t;
  }

 private:
  Pos Here() const {
    return Pos{line_, static_cast<int>(off_ - line_start_) + 1};
  }

  // Moves to the next character, reporting NUL and invalid encodings where they are read.
  void Next() {
    if (ch_ == '\n') {
      ++line_;
      line_start_ = rd_;
    }
    off_ = rd_;
    bad_ = false;
    if (rd_ >= src_.size()) {
      ch_ = kEof;
      return;
    }
    unsigned char b = static_cast<unsigned char>(src_[rd_]);
    if (b != 0 && b < 0x80) {  // plain ASCII, the common case
      ch_ = b;
      ++rd_;
      return;
    }
    char32_t r;
    size_t w = unicode::Decode(src_, rd_, &r);
    if (r == 0) {
      errs_->Add(Here(), "illegal character NUL");
      bad_ = true;
    } else if (r == unicode::kInvalid && w == 1) {
      errs_->Add(Here(), "illegal UTF-8 encoding");
      bad_ = true;
    }
    rd_ += w;
    ch_ = r;
  }

  // To the end of the line; bytes that are plain ASCII are skipped without decoding.
  void SkipComment() {
    while (ch_ != '\n' && ch_ != kEof) {
      size_t end = rd_;
      while (end < src_.size()) {
        unsigned char b = static_cast<unsigned char>(src_[end]);
        if (b == '\n' || b == 0 || b >= 0x80) break;
        ++end;
      }
      if (end > rd_) rd_ = end - 1;  // Next() reads the last plain byte
      Next();
    }
  }

  static std::string FormatU(char32_t c) {
    std::string s = Sprintf("U+%04X", static_cast<unsigned>(c));
    if (unicode::IsPrint(c)) {
      s += " '";
      unicode::Append(s, c);
      s += "'";
    }
    return s;
  }

  std::string ScanIdent() {
    size_t start = off_;
    while (ch_ != kEof && ch_ != unicode::kInvalid &&
           (unicode::IsLetter(ch_) || unicode::IsDigit(ch_) || ch_ == '-'))
      Next();
    return std::string(src_.substr(start, off_ - start));
  }

  std::string ScanSubsection(Pos open) {
    std::string out;
    bool failed = false;
    while (true) {
      if (ch_ == '\n' || ch_ == kEof) {
        errs_->Add(open, "string not terminated");
        return out;
      }
      if (ch_ == '"') {
        Next();
        break;
      }
      if (ch_ == '\\') {
        Pos esc = Here();
        Next();
        if (ch_ == '"' || ch_ == '\\') {
          out += static_cast<char>(ch_);
          Next();
        } else {
          errs_->Add(esc, "unknown escape sequence");
          failed = true;
        }
        continue;
      }
      unicode::Append(out, ch_);
      Next();
    }
    if (out.empty() && !failed) errs_->Add(open, "empty subsection name");
    return out;
  }

  std::string ScanValue() {
    std::string out;
    size_t keep = 0;  // length without trailing unquoted blanks
    bool quoted = false;
    Pos open;
    while (true) {
      if (ch_ == kEof || ch_ == '\n') {
        if (quoted) errs_->Add(open, "string not terminated");
        break;
      }
      if (!quoted && (ch_ == '#' || ch_ == ';')) break;
      if (ch_ == '"') {
        if (!quoted) open = Here();
        quoted = !quoted;
        Next();
        keep = out.size();
        continue;
      }
      if (ch_ == '\\') {
        Pos esc = Here();
        Next();
        if (quoted) {
          char c = 0;
          switch (ch_) {
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            default: break;
          }
          if (c) {
            out += c;
            keep = out.size();
            Next();
          } else {
            errs_->Add(esc, "unknown escape sequence");
          }
        } else if (ch_ == '\n') {
          Next();
        } else if (ch_ == '\r' && rd_ < src_.size() && src_[rd_] == '\n') {
          Next();
          Next();
        } else if (ch_ == '"') {
          out += '"';
          keep = out.size();
          Next();
        } else {
          errs_->Add(esc, "unquoted '\\' must be followed by new line or double quote");
        }
        continue;
      }
      if (ch_ == '\r') {
        Next();
        continue;
      }
      unicode::Append(out, ch_);
      if (quoted || (ch_ != ' ' && ch_ != '\t')) keep = out.size();
      Next();
    }
    out.resize(keep);
    return out;
  }

  std::string_view src_;
  Errors* errs_;
  size_t off_ = 0, rd_ = 0, line_start_ = 0;
  int line_ = 1;
  char32_t ch_ = 0;
  bool bad_ = false;
  bool next_val_ = false;
};

struct Entry {
  bool header = false;
  std::string section;
  std::optional<std::string> subsection;
  std::string name;                  // variables
  std::optional<std::string> value;  // nullopt: blank variable
};

bool EndOfLine(Tok t) { return t == Tok::Eol || t == Tok::Eof || t == Tok::Comment; }

// Parses the whole text; on a syntax error returns the first error (with the count of others).
Result<std::vector<Entry>> Parse(std::string_view text, const std::string& file) {
  Errors errs;
  errs.file = file;
  Scanner sc(text, &errs);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  bool in_section = false;
  std::string section;
  std::optional<std::string> subsection;
  auto fail = [&](Pos p, const char* msg) -> Result<std::vector<Entry>> {
    errs.Add(p, msg);
    return Fail(errs.Text());
  };
  while (true) {
    Token t = sc.Scan();
    if (t.tok == Tok::Eof) break;
    if (t.tok == Tok::Eol || t.tok == Tok::Comment) continue;
    if (t.tok == Tok::LBrack) {
      Entry e;
      e.header = true;
      t = sc.Scan();
      if (t.tok != Tok::Ident) return fail(t.pos, "expected section name");
      e.section = std::move(t.text);
      t = sc.Scan();
      if (t.tok == Tok::String) {
        e.subsection = std::move(t.text);
        t = sc.Scan();
        if (t.tok != Tok::RBrack) return fail(t.pos, "expected right bracket");
      } else if (t.tok != Tok::RBrack) {
        return fail(t.pos, "expected subsection name or right bracket");
      }
      t = sc.Scan();
      if (!EndOfLine(t.tok)) return fail(t.pos, "expected EOL, EOF, or comment");
      in_section = true;
      section = e.section;
      subsection = e.subsection;
      entries.push_back(std::move(e));
      if (t.tok == Tok::Eof) break;
      continue;
    }
    if (t.tok == Tok::Ident) {
      if (!in_section) return fail(t.pos, "expected section header");
      Entry e;
      e.section = section;
      e.subsection = subsection;
      e.name = std::move(t.text);
      t = sc.Scan();
      if (t.tok == Tok::Assign) {
        t = sc.Scan();
        if (t.tok != Tok::Text) return fail(t.pos, "expected value");
        e.value = std::move(t.text);
        t = sc.Scan();
        if (!EndOfLine(t.tok)) return fail(t.pos, "expected EOL, EOF, or comment");
      } else if (!EndOfLine(t.tok)) {
        return fail(t.pos, "expected '='");
      }
      entries.push_back(std::move(e));
      if (t.tok == Tok::Eof) break;
      continue;
    }
    return fail(t.pos, "expected section header or variable declaration");
  }
  if (errs.count) return Fail(errs.Text());
  return entries;
}

// ---- Applying the file -----------------------------------------------------------------------------

std::string FoldName(std::string_view s) {
  std::string out = ToLower(s);
  for (auto& c : out)
    if (c == '-') c = '_';
  return out;
}

std::string Location(const Entry& e, bool keyed, bool with_var) {
  std::string loc = "section \"" + e.section + "\"";
  if (keyed) loc += ", subsection \"" + e.subsection.value_or("") + "\"";
  if (with_var) loc += ", variable \"" + e.name + "\"";
  return loc;
}

// Lookup tables for names as they match in the file.
struct Index {
  const SectionDesc* built_for = nullptr;  // the sections it describes
  size_t section_count = 0;
  std::unordered_map<std::string, int> sections;
  std::vector<std::unordered_map<std::string, int>> keys;  // per section
  std::vector<int> defaults;                              // per keyed section: its Default_ section or -1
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
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto cached = std::static_pointer_cast<const Index>(m.name_index);
  if (cached && cached->built_for == m.sections.data() && cached->section_count == m.sections.size()) return cached;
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
        if (e.subsection) {
          warn(Location(e, false, false));
          continue;
        }
        if (e.header) continue;
        rec = sec.plain(model.root);
      } else {
        int d = index.defaults[sit->second];
        const void* seed = d >= 0 ? m.sections[d].plain(model.root) : nullptr;
        rec = sec.member(model.root, e.subsection ? *e.subsection : std::string(), seed);
        if (e.header) continue;
      }
      const auto& keys = index.keys[sit->second];
      auto kit = keys.find(FoldName(e.name));
      if (kit == keys.end()) {
        warn(Location(e, sec.keyed, true));
        continue;
      }
      auto r = sec.record->keys[kit->second].set_from_file(rec, e.value);
      if (!r) return Fail(r.error().message + " at " + Location(e, sec.keyed, true));
    }
  }
  if (warnings.empty()) return {};
  *warnings_text = warnings.size() == 1 ? "warning:\n" : "warnings:\n";
  for (const auto& w : warnings) *warnings_text += w + "\n";
  return {};
}

// The file pass: a syntax or conversion error fails; warnings come back in *warnings_text.
Result<void> FilePass(std::string_view text, ModelRef model, const std::string& file_name,
                      std::string* warnings_text) {
  if (text.size() > kMaxConfigBytes)
    return Fail(Sprintf("file too large for a configuration file (more than %llu bytes)",
                        static_cast<unsigned long long>(kMaxConfigBytes)));
  auto entries = Parse(text, file_name);
  if (!entries) return std::unexpected(entries.error());
  return ApplyEntries(*entries, model, warnings_text);
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxConfigBytes)
      return Fail(Sprintf("read %s: file too large for a configuration file (more than %llu bytes)", path.c_str(),
                          static_cast<unsigned long long>(kMaxConfigBytes)));
  }
  return data;
}

Result<std::string> ReadFile(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", file, errno));
  auto data = ReadAll(fd, file);
  ::close(fd);
  return data;
}

}  // namespace

// ---- Environment -----------------------------------------------------------------------------------

EnvMap mapFromEnviron(const std::vector<std::string>& entries) {
  EnvMap env;
  for (const auto& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  return env;
}

EnvMap mapFromEnviron(char** environ_entries) {
  std::vector<std::string> entries;
  for (char** p = environ_entries; p && *p; ++p) entries.emplace_back(*p);
  return mapFromEnviron(entries);
}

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
        if (auto r = k.set_from_env(rec, it->second); !r) return r;
      }
      continue;
    }
    std::map<std::string, std::string> candidates;
    for (auto it = env.lower_bound(sp); it != env.end() && it->first.starts_with(sp); ++it)
      if (it->first.size() > sp.size()) candidates.emplace(it->first.substr(sp.size()), it->second);
    if (candidates.empty()) continue;
    for (const std::string& member : sec.member_names(model.root)) {
      void* rec = sec.find_member(model.root, member);
      for (const KeyDesc& k : keys) {
        auto it = candidates.find(member.empty() ? ToUpper(k.name) : member + "_" + ToUpper(k.name));
        if (it == candidates.end()) continue;
        std::string value = std::move(it->second);
        candidates.erase(it);
        if (auto r = k.set_from_env(rec, value); !r) return r;
      }
    }
    if (candidates.empty()) continue;
    int d = m.DefaultSectionOf(sec.name);
    const void* seed = d >= 0 ? m.sections[d].plain(model.root) : nullptr;
    for (const KeyDesc& k : keys) {
      std::string suffix = "_" + ToUpper(k.name);
      for (auto it = candidates.begin(); it != candidates.end();) {
        if (!it->first.ends_with(suffix)) {
          ++it;
          continue;
        }
        std::string member = it->first.substr(0, it->first.size() - suffix.size());
        void* rec = sec.member(model.root, member, seed);
        std::string value = std::move(it->second);
        it = candidates.erase(it);
        if (auto r = k.set_from_env(rec, value); !r) return r;
      }
    }
  }
  return {};
}

// ---- Reading -------------------------------------------------------------------------------------

Result<void> readFileInto(std::string_view text, ModelRef model, const std::string& file_name) {
  std::string warnings;
  if (auto r = FilePass(text, model, file_name, &warnings); !r) return r;
  if (!warnings.empty()) return Fail(warnings);
  return {};
}

Result<void> readWithMapInto(std::string_view text, const EnvMap& env, std::string_view prefix, ModelRef model,
                             const std::string& file_name) {
  std::string warnings;
  if (auto r = FilePass(text, model, file_name, &warnings); !r) return r;
  if (auto r = applyEnvOverrides(env, prefix, model); !r) return r;
  if (!warnings.empty()) return Fail(warnings);
  return {};
}

Result<void> ReadWithEnvInto(std::istream& in, std::string_view prefix, ModelRef model) {
  std::string data;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxConfigBytes) break;
  }
  return readWithMapInto(data, mapFromEnviron(::environ), prefix, model);
}

Result<void> ReadFileWithEnvInto(const std::string& file, std::string_view prefix, ModelRef model) {
  auto data = ReadFile(file);
  if (!data) return std::unexpected(data.error());
  return readWithMapInto(*data, mapFromEnviron(::environ), prefix, model);
}

Result<void> ReadFilePlainInto(ModelRef model, const std::string& file) {
  auto data = ReadFile(file);
  if (!data) return std::unexpected(data.error());
  return readFileInto(*data, model, file);
}

}  // namespace kelvo::config
