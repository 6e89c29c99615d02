// JSON writing with invalid bytes replaced.
#include "base/json.h"

namespace tarvo {

std::string DumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarvo
