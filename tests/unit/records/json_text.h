#pragma once
// A test case's JSON, written as text.
#include <nlohmann/json.hpp>

namespace kelvo::records {

inline nlohmann::json J(const char* text) {
  return nlohmann::json::parse(text);
}

}  // namespace kelvo::records
