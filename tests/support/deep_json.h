// Hostile JSON documents for every place that reads JSON from outside:
// lists and objects nested 20,000 and 200,000 levels deep, each far past
// what a thread's stack holds when a value is walked level by level.
//
//   for (const DeepJson& d : DeepJsonDocuments()) {
//     SCOPED_TRACE(d.name);
//     EXPECT_EQ(ParseJson(d.text).error().code, kErrJsonNesting);
//   }
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo::testing_support {

struct DeepJson {
  std::string name;  // "20000 lists", "200000 objects", ...
  std::string text;  // one value: [[[...]]] or {"a":{"a":...1}}
};

// `levels` of lists, or of one-key objects around a 1.
inline std::string DeepJsonText(std::size_t levels, bool objects) {
  std::string text;
  text.reserve(levels * (objects ? 6 : 2) + 1);
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
  if (objects) text += '1';
  for (std::size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
  return text;
}

inline std::vector<DeepJson> DeepJsonDocuments() {
  std::vector<DeepJson> out;
  for (std::size_t levels : {20000, 200000}) {
    for (bool objects : {false, true}) {
      out.push_back({std::to_string(levels) + (objects ? " objects" : " lists"), DeepJsonText(levels, objects)});
    }
  }
  return out;
}

}  // namespace tarvo::testing_support
