#include "cli/output.h"

namespace kelvo::cli {

void PrintJson(std::ostream& out, const json::Value& v) {
  out << json::Encode(v) << "\n";
}

}  // namespace kelvo::cli
