// Error wrapping.
#include "base/error.h"

namespace tarvo {

// Puts context before an Error's message; the lvalue form copies first and leaves the original
// alone, and empty context changes nothing.
Error Error::Wrap(std::string_view context) const& {
  Error copy = *this;
  return std::move(copy).Wrap(context);
}

Error Error::Wrap(std::string_view context) && {
  if (!context.empty()) {
    std::string m;
    m.reserve(context.size() + 2 + message.size());
    m.append(context).append(": ").append(message);
    message = std::move(m);
  }
  return std::move(*this);
}

}  // namespace tarvo
