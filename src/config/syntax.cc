/*
 * Turns configuration text into a flat list of headers and variables in a single pass. Parse pulls
 * tokens from the Scanner and checks their order, while the Scanner keeps one decoded character
 * ahead and switches to value mode after "=". Both report into one Errors object that Parse owns.
 * A grammar error ends the parse at once, but a lexical error is only recorded and scanning goes
 * on, so entries are handed out only if the error count is still zero at the end.
 */
#include "config/syntax.h"

#include <algorithm>
#include <utility>

#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::config::syntax {
namespace {

// String is a quoted subsection name and Text is a value, which comes only right after Assign.
// Illegal fits nowhere in the grammar, so Parse stops on it.
enum class Tok { Eof, Eol, Comment, LBrack, RBrack, Assign, Ident, String, Text, Illegal };

struct Token {
  Tok tok = Tok::Eof;
  Position pos;
  std::string text;  // identifier, or unquoted subsection name or value
};

// The first syntax error and how many there were.
struct Errors {
  std::string file;
  std::string first;
  int count = 0;
  // Later messages are only counted, because they are often consequences of the first.
  void Add(Position p, const std::string& msg) {
    if (count++ == 0)
      first = (file.empty() ? "" : file + ":") + std::to_string(p.line) + ":" + std::to_string(p.col) + ": " +
              msg;
  }
  // With three errors the text ends in "(and 2 more errors)"; a single error is shown bare.
  std::string Text() const {
    return count > 1 ? Sprintf("%s (and %d more errors)", first.c_str(), count - 1) : first;
  }
};

// Lies above the last Unicode code point, 0x10FFFF, so no decoded character can be mistaken for
// the end of input.
constexpr char32_t kEof = 0xFFFFFFFF;

class Scanner {
 public:
  Scanner(std::string_view src, Errors* errs) : src_(src), errs_(errs) {
    // Moving line_start_ along with rd_ makes the first character after the mark column 1 instead
    // of 4.
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") rd_ = 3, line_start_ = 3;
    Next();
  }

  // On entry ch_ is the first unread character. Carriage returns count as blanks here, which lets
  // CRLF files end their lines with the "\n" alone.
  Token Scan() {
    while (ch_ == ' ' || ch_ == '\t' || ch_ == '\r') Next();
    Token t;
    t.pos = Here();
    // After "=" the rest of the line is a value whatever it looks like, so "a = [b]" yields the
    // text "[b]" and no brackets. An empty rest still gives a Text token.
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
    // The replacement character is kept out of names, so undecodable bytes end up as Illegal.
    if (utf8::IsLetter(c) && c != utf8::kReplacement) {
      t.tok = Tok::Ident;
      t.text = ScanIdent();
      return t;
    }
    // Has to be saved before Next(), which resets bad_ for the following character; otherwise one
    // bad byte would be reported twice.
    bool bad = bad_;  // already reported by Next()
    Next();
    switch (c) {
      case '\n':
        t.tok = Tok::Eol;
        return t;
      case '[':
        t.tok = Tok::LBrack;
        return t;
      case ']':
        t.tok = Tok::RBrack;
        return t;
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
  // off_ is where ch_ starts, whereas rd_ already points behind it.
  Position Here() const { return Position{line_, static_cast<int>(off_ - line_start_) + 1}; }

  // Moves to the next character, reporting NUL and invalid encodings where they are read.
  void Next() {
    // The line number moves on when the newline is left, not when it is read, so a position taken
    // at the newline still belongs to the line it ends.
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
    // A width of 1 separates broken bytes from a properly written U+FFFD, which takes three bytes
    // and is not an encoding error.
    size_t w = utf8::Decode(src_, rd_, &r);
    if (r == 0) {
      errs_->Add(Here(), "illegal character NUL");
      bad_ = true;
    } else if (r == utf8::kReplacement && w == 1) {
      errs_->Add(Here(), "illegal UTF-8 encoding");
      bad_ = true;
    }
    rd_ += w;
    ch_ = r;
  }

  // To the end of the line; bytes that are plain ASCII are skipped without decoding.
  void SkipComment() {
    // The newline stays unread, so the next Scan() returns it as Eol.
    while (ch_ != '\n' && ch_ != kEof) {
      size_t end = rd_;
      while (end < src_.size()) {
        unsigned char b = static_cast<unsigned char>(src_[end]);
        if (b == '\n' || b == 0 || b >= 0x80) break;
        ++end;
      }
      // Stepping back one byte leaves ch_ and off_ consistent; the following round then decodes
      // the newline, NUL or non-ASCII byte that stopped the search.
      if (end > rd_) rd_ = end - 1;  // Next() reads the last plain byte
      Next();
    }
  }

  static std::string FormatU(char32_t c) {
    std::string s = Sprintf("U+%04X", static_cast<unsigned>(c));
    if (utf8::IsPrint(c)) {
      s += " '";
      utf8::Append(s, c);
      s += "'";
    }
    return s;
  }

  // Called with ch_ on a letter, so digits and hyphens can only follow. The name is cut from the
  // source by byte offsets, with off_ one past its last character when the loop ends.
  std::string ScanIdent() {
    size_t start = off_;
    while (ch_ != kEof && ch_ != utf8::kReplacement &&
           (utf8::IsLetter(ch_) || utf8::IsDigit(ch_) || ch_ == '-'))
      Next();
    return std::string(src_.substr(start, off_ - start));
  }

  // Starts behind the opening quote and knows just two escapes, for the quote and the backslash.
  // An unterminated name is reported at its opening quote, and the newline is left for the next
  // Scan().
  std::string ScanSubsection(Position open) {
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
        Position esc = Here();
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
      utf8::Append(out, ch_);
      Next();
    }
    if (out.empty() && !failed) errs_->Add(open, "empty subsection name");
    return out;
  }

  // Quotes may open and close several times within one value and are dropped: a"b c"d becomes ab
  // cd. Comment characters and blanks lose their meaning between them.
  std::string ScanValue() {
    std::string out;
    size_t keep = 0;  // length without trailing unquoted blanks
    bool quoted = false;
    Position open;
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
        // Blanks before a closing quote are part of the value, so the kept length is brought up to
        // here.
        keep = out.size();
        continue;
      }
      if (ch_ == '\\') {
        Position esc = Here();
        Next();
        if (quoted) {
          char c = 0;
          switch (ch_) {
            case '\\':
              c = '\\';
              break;
            case '"':
              c = '"';
              break;
            case 'n':
              c = '\n';
              break;
            case 't':
              c = '\t';
              break;
            default:
              break;
          }
          if (c) {
            out += c;
            keep = out.size();
            Next();
          } else {
            errs_->Add(esc, "unknown escape sequence");
          }
        } else if (ch_ == '\n') {
          // A backslash at the end of the line joins the next line to the value, without adding a
          // character.
          Next();
        } else if (ch_ == '\r' && rd_ < src_.size() && src_[rd_] == '\n') {
          // Skips the "\r" and then the "\n", so continuation also works in CRLF files.
          Next();
          Next();
        } else if (ch_ == '"') {
          out += '"';
          keep = out.size();
          Next();
        } else {
          // Only the backslash is consumed; the next round treats the character after it as
          // ordinary text.
          errs_->Add(esc, "unquoted '\\' must be followed by new line or double quote");
        }
        continue;
      }
      if (ch_ == '\r') {
        Next();
        continue;
      }
      utf8::Append(out, ch_);
      // Unquoted blanks are appended but not yet counted. In "a b  # c" the buffer reaches five
      // characters while keep stays at 3, giving "a b".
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

// A comment counts as a line end because it runs up to the newline; the Eol that follows it is
// skipped by the main loop.
bool EndOfLine(Tok t) {
  return t == Tok::Eol || t == Tok::Eof || t == Tok::Comment;
}

}  // namespace

Result<std::vector<Entry>> Parse(std::string_view text, const std::string& file) {
  Errors errs;
  errs.file = file;
  Scanner sc(text, &errs);
  std::vector<Entry> entries;
  // Each entry must end its line, so the newline count plus one is an upper bound and the vector
  // does not reallocate.
  entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  bool in_section = false;
  std::string section;
  std::optional<std::string> subsection;
  // If the scanner already recorded an error, that one stays in front and this message only raises
  // the count.
  auto fail = [&](Position p, const char* msg) -> Result<std::vector<Entry>> {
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
      e.pos = t.pos;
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
      // Remembered for the variables that follow, each of which gets its own copy.
      section = e.section;
      subsection = e.subsection;
      entries.push_back(std::move(e));
      if (t.tok == Tok::Eof) break;
      continue;
    }
    if (t.tok == Tok::Ident) {
      if (!in_section) return fail(t.pos, "expected section header");
      Entry e;
      e.pos = t.pos;
      e.section = section;
      e.subsection = subsection;
      e.name = std::move(t.text);
      t = sc.Scan();
      // "name =" stores an empty string, while a bare "name" leaves value as nullopt; readers of
      // the entries can tell the two apart.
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
  // Catches errors that did not break the grammar, such as an unknown escape inside a value.
  if (errs.count) return Fail(errs.Text());
  return entries;
}

}  // namespace kelvo::config::syntax
