// ScopeExit: runs an action when the scope ends, on every path. The run
// bodies register their "on return" steps with it; they run in reverse
// order of registration.
//
//   ScopeExit finish([&] { engine.FinishRun(generation); });
#pragma once

#include <utility>

namespace tarvo {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

}  // namespace tarvo
