#pragma once
// Printing a command's result in the chosen form. JSON is indented by two spaces with "<", ">" and "&"
// escaped, and ends with a line end; the human form is the command's own.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/context.h"
#include "util/json.h"

namespace kelvo::cli {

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
