#pragma once
// Printing a command's result in the chosen form. JSON is indented by two spaces with "<", ">" and "&"
// escaped, and ends with a line end; the human form is the command's own.
#include <cstdio>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/context.h"
#include "util/json.h"

namespace kelvo::cli {

// The stream buffer of the process's standard output. It writes through the C library's stream, as the
// logger does, so that their lines stay in order, and keeps no buffer of its own. A write to a full disk
// fails only when the C library's buffer is flushed, so the cause must be kept where it is seen.
class StdioBuf : public std::streambuf {
 public:
  explicit StdioBuf(FILE* f) : f_(f) {}
  // The cause (an errno value) of the first write or flush through this buffer that failed; EIO when only
  // another writer to the same C stream saw one; 0 while none failed.
  int Failure() const;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void Note();
  FILE* f_;
  int failure_ = 0;
};

void PrintJson(std::ostream& out, const json::Value& v);

// A JSON list written one element at a time, so long lists never exist twice in memory. `encode` turns an
// element into its json::Value.
template <class T, class Encode>
void PrintJsonList(std::ostream& out, const std::vector<T>& items, Encode encode) {
  if (items.empty()) {
    out << "[]\n";
    return;
  }
  std::string buf = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    buf += i ? ",\n  " : "\n  ";
    json::AppendEncoded(buf, encode(items[i]), 2, 1);
    if (buf.size() > (1 << 16)) {
      out << buf;
      buf.clear();
    }
  }
  buf += "\n]\n";
  out << buf;
}

// A list the server may send as JSON null: absent prints "null".
template <class T, class Encode>
void PrintJsonList(std::ostream& out, const std::optional<std::vector<T>>& items, Encode encode) {
  if (!items)
    out << "null\n";
  else
    PrintJsonList(out, *items, encode);
}

// The JSON form of `value` (made by `to_json`) when JSON output was chosen, else `human(ctx.out)`.
template <class ToJson, class Human>
void PrintResult(Context& ctx, ToJson to_json, Human human) {
  if (ctx.Form() == OutputForm::kJson)
    PrintJson(ctx.out, to_json());
  else
    human(ctx.out);
}

}  // namespace kelvo::cli
