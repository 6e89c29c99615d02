// JSON writing for the whole program (nlohmann/json).
//
// Every writer goes through DumpJson, which replaces invalid UTF-8 with
// U+FFFD instead of throwing, so a stored name holding a stray byte can
// never break an event or a call answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarvo {

using Json = nlohmann::json;

std::string DumpJson(const Json& j, int indent = -1);

}  // namespace tarvo
