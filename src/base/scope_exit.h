// ScopeExit: runs an action when the scope ends, on every path. The run
// bodies register their "on return" steps with it; they run in reverse
// order of registration. A ScopeExit left unnamed would run at once, so
// the type is must-use.
//
//   ScopeExit finish([&] { engine.FinishRun(generation); });
#pragma once

#include <utility>

namespace tarvo {

template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

}  // namespace tarvo
