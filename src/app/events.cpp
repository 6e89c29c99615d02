/*
 * Registers the event names in table order, stopping at the first one refused.
 */
#include "app/events.h"

namespace tarvo::app {

Status RegisterEvents(kit::Application& app) {
  for (std::string_view name : kEventNames) {
    if (auto st = app.RegisterEvent(name); !st) return Fail(st.error().Wrap("register event"));
  }
  return {};
}

}  // namespace tarvo::app
