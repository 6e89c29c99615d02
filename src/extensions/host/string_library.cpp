// string.find, match, gmatch and gsub on the bounded matcher.
#include "extensions/host/string_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "extensions/host/script_budget.h"
#include "extensions/host/script_error.h"
#include "extensions/host/state_context.h"

namespace tarvo {
namespace {

[[noreturn]] void RaiseEngineError(lua_State* L, std::string_view text) {
  RaiseScriptError(L, EngineError{std::string(text)}.Error());
}

std::string_view CheckText(lua_State* L, int arg) {
  std::size_t len = 0;
  const char* text = luaL_checklstring(L, arg, &len);
  return {text, len};
}

// The 1-based start position of find and match: negative counts from the
// end, and anything below 1 becomes 1.
std::int64_t StartPosition(lua_State* L, int arg, std::size_t length) {
  const lua_Integer init = luaL_optinteger(L, arg, 1);
  const auto len = static_cast<std::int64_t>(length);
  std::int64_t pos = init;
  if (init < 0) pos = init < -len ? 0 : len + init + 1;
  return std::max<std::int64_t>(pos, 1);
}

bool HasSpecials(std::string_view pattern) {
  return pattern.find_first_of(std::string_view("^$*+?.([%-")) != std::string_view::npos;
}

// The matching allowance of one library call. Steps are charged to the
// armed budget as they are spent, so a call cannot outlast the budget of
// the script that made it; a call without a limit gets a fixed allowance.
class CallSteps {
 public:
  explicit CallSteps(lua_State* L) : L_(L) {
    RaiseIfBudgetSpent(L);
    if (ScriptBudget* budget = ArmedBudget(L); budget != nullptr && budget->limited) budget_ = budget;
    Refresh();
  }

  MatchSteps& steps() { return steps_; }

  // Work that is not a matcher step: bytes scanned or copied.
  void AddBytes(std::size_t bytes) {
    pending_bytes_ += static_cast<std::int64_t>(bytes);
    steps_.used += pending_bytes_ / kBytesPerMatchStep;
    pending_bytes_ %= kBytesPerMatchStep;
  }

  // Charges the steps spent so far; raises the budget's error when that
  // spends the budget.
  void Settle() {
    if (budget_ == nullptr) return;
    const std::int64_t total = (steps_.used + kMatchStepsPerInstruction - 1) / kMatchStepsPerInstruction;
    budget_->Spend(total - charged_);
    charged_ = total;
    if (budget_->remaining <= 0) RaiseIfBudgetSpent(L_);
    Refresh();
  }

 private:
  void Refresh() {
    if (budget_ == nullptr) return;
    const std::int64_t instructions =
        std::clamp<std::int64_t>(budget_->remaining, 0, kMaxMatchStepsPerCall / kMatchStepsPerInstruction);
    steps_.limit = steps_.used + instructions * kMatchStepsPerInstruction;
  }

  lua_State* L_;
  ScriptBudget* budget_ = nullptr;  // the armed budget when it has a limit
  MatchSteps steps_;
  std::int64_t charged_ = 0;
  std::int64_t pending_bytes_ = 0;
};

// FindPatternMatch for a library call, into the call's one PatternMatch:
// errors are raised, the steps charged.
void Search(lua_State* L, CallSteps& steps, std::string_view source, std::string_view pattern, std::int64_t start,
            PatternMatch& m) {
  auto found = FindPatternMatchInto(source, pattern, start, steps.steps(), m);
  steps.Settle();  // a spent budget wins over "pattern too complex"
  if (!found) RaiseEngineError(L, found.error().text);
}

std::string_view CaptureText(std::string_view source, const PatternCapture& cap) {
  return source.substr(static_cast<std::size_t>(cap.start), static_cast<std::size_t>(cap.length));
}

std::string_view WholeMatch(std::string_view source, std::int64_t start, std::int64_t end) {
  return source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void PushText(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// How position captures reach a script.
enum class PositionAs { Number, EmptyText };

// Pushes one capture; `open_text` is the failure for a capture still open.
void PushCapture(lua_State* L, std::string_view source, const PatternCapture& cap, PositionAs position,
                 std::string_view open_text) {
  if (cap.length == kCaptureOpen) RaiseEngineError(L, open_text);
  if (cap.length != kCapturePosition) {
    PushText(L, CaptureText(source, cap));
  } else if (position == PositionAs::Number) {
    lua_pushinteger(L, static_cast<lua_Integer>(cap.start + 1));
  } else {
    lua_pushliteral(L, "");
  }
}

// Pushes the first `n` captures of a match. Returns n.
int PushFirstCaptures(lua_State* L, std::string_view source, const PatternMatcher& matcher, int n, PositionAs position,
                      std::string_view open_text) {
  luaL_checkstack(L, n, "too many captures");
  for (int i = 0; i < n; ++i)
    PushCapture(L, source, matcher.captures[static_cast<std::size_t>(i)], position, open_text);
  return n;
}

// Pushes the values of a match for gmatch and the gsub replacements: the
// whole match without captures, else the first `limit` captures. Returns
// the count.
int PushMatchValues(lua_State* L, std::string_view source, const PatternMatch& m, PositionAs position,
                    int limit = kMaxPatternCaptures) {
  const PatternMatcher& matcher = m.matcher;
  if (matcher.level == 0) {
    PushText(L, WholeMatch(source, m.start, m.end));
    return 1;
  }
  return PushFirstCaptures(L, source, matcher, std::min(matcher.level, limit), position,
                           pattern_error::kUnfinishedCapture);
}

int FindOrMatch(lua_State* L, bool find) {
  const std::string_view source = CheckText(L, 1);
  const std::string_view pattern = CheckText(L, 2);
  const std::int64_t init = StartPosition(L, 3, source.size());
  if (init > static_cast<std::int64_t>(source.size()) + 1) {
    lua_pushnil(L);
    return 1;
  }
  CallSteps steps(L);
  if (find && (lua_toboolean(L, 4) || !HasSpecials(pattern))) {
    const auto from = static_cast<std::size_t>(init - 1);
    const std::size_t at = source.find(pattern, from);
    steps.AddBytes((at == std::string_view::npos ? source.size() : at + pattern.size()) - from);
    steps.Settle();
    if (at == std::string_view::npos) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(at + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(at + pattern.size()));
    return 2;
  }
  PatternMatch m;
  Search(L, steps, source, pattern, init - 1, m);
  if (!m.found) {
    lua_pushnil(L);
    return 1;
  }
  if (!find) return PushCaptures(L, source, m.matcher, m.start, m.end, true);
  lua_pushinteger(L, static_cast<lua_Integer>(m.start + 1));
  lua_pushinteger(L, static_cast<lua_Integer>(m.end));
  return 2 + PushCaptures(L, source, m.matcher, m.start, m.end, false);
}

int StrFind(lua_State* L) { return FindOrMatch(L, true); }
int StrMatch(lua_State* L) { return FindOrMatch(L, false); }

// Upvalues: the table of collected values, values per match, their
// total, and how many were handed out.
int GmatchIterator(lua_State* L) {
  const auto per_match = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  const lua_Integer total = lua_tointeger(L, lua_upvalueindex(3));
  const lua_Integer given = lua_tointeger(L, lua_upvalueindex(4));
  if (given >= total) return 0;
  luaL_checkstack(L, per_match, "too many captures");
  for (int i = 1; i <= per_match; ++i) lua_rawgeti(L, lua_upvalueindex(1), static_cast<int>(given + i));
  lua_pushinteger(L, given + per_match);
  lua_replace(L, lua_upvalueindex(4));
  return per_match;
}

int StrGmatch(lua_State* L) {
  const std::string_view source = CheckText(L, 1);
  const std::string_view pattern = CheckText(L, 2);
  lua_settop(L, 2);
  lua_newtable(L);  // 3: the values of every match
  const auto length = static_cast<std::int64_t>(source.size());
  CallSteps steps(L);
  int per_match = 1;
  lua_Integer total = 0;
  PatternMatch m;
  for (std::int64_t position = 1; position <= length + 1;) {
    Search(L, steps, source, pattern, position - 1, m);
    if (!m.found) break;
    per_match = PushMatchValues(L, source, m, PositionAs::Number);
    for (int i = per_match; i >= 1; --i) lua_rawseti(L, 3, static_cast<int>(total + i));
    total += per_match;
    position = m.end > m.start ? m.end + 1 : m.start + 2;
  }
  lua_pushinteger(L, per_match);
  lua_pushinteger(L, total);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchIterator, 4);
  return 1;
}

// The text gsub builds, bounded by the state's free memory (the result
// must fit there in the end) and charged to the call's steps.
class GsubOutput {
 public:
  GsubOutput(lua_State* L, CallSteps& steps) : L_(L), steps_(steps) {
    const StateContext* ctx = ContextOf(L);
    cap_ = ctx != nullptr ? ctx->Free() : std::string::npos;
  }

  void Append(std::string_view text) {
    if (text.size() > cap_ - out_.size()) RaiseEngineError(L_, pattern_error::kResultTooLarge);
    out_.append(text);
    steps_.AddBytes(text.size());
  }

  const std::string& text() const { return out_; }

 private:
  lua_State* L_;
  CallSteps& steps_;
  std::size_t cap_;
  std::string out_;
};

void AppendReplacementText(lua_State* L, std::string_view repl, std::string_view source, const PatternMatch& m,
                           GsubOutput& out) {
  const PatternMatcher& matcher = m.matcher;
  std::size_t literal_from = 0;
  for (std::size_t i = 0; i < repl.size(); ++i) {
    if (repl[i] != '%') continue;
    out.Append(repl.substr(literal_from, i - literal_from));
    if (++i == repl.size()) RaiseEngineError(L, pattern_error::kReplacementPercent);
    const char c = repl[i];
    literal_from = i + 1;
    if (c == '%') {
      out.Append("%");
    } else if (c == '0') {
      out.Append(WholeMatch(source, m.start, m.end));
    } else if (c >= '1' && c <= '9') {
      const int index = c - '1';
      if (index >= matcher.level) RaiseEngineError(L, pattern_error::kReplacementIndex);
      const PatternCapture& cap = matcher.captures[static_cast<std::size_t>(index)];
      if (cap.length == kCaptureOpen) RaiseEngineError(L, pattern_error::kReplacementUnfinished);
      if (cap.length != kCapturePosition) out.Append(CaptureText(source, cap));
    } else {
      RaiseEngineError(L, pattern_error::kReplacementPercent);
    }
  }
  out.Append(repl.substr(literal_from));
}

// Appends the value a table or function gave for a match (on the top of
// the stack, popped): text and numbers replace, anything else keeps the
// matched text.
void AppendReplacementValue(lua_State* L, std::string_view whole, GsubOutput& out) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* text = lua_tolstring(L, -1, &len);
      out.Append({text, len});
      break;
    }
    case LUA_TNUMBER:
      out.Append(FormatNumberText(lua_tonumber(L, -1)));
      break;
    default:
      out.Append(whole);
      break;
  }
  lua_pop(L, 1);
}

// Raises the error of a replacement function again, at the gsub call.
[[noreturn]] void RaiseReplacementError(lua_State* L) {
  const std::string text = ErrorValueText(L, -1);
  lua_pop(L, 1);
  RaiseScriptError(L, text);
}

int StrGsub(lua_State* L) {
  const std::string_view source = CheckText(L, 1);
  const std::string_view pattern = CheckText(L, 2);
  const int repl_type = lua_type(L, 3);
  const lua_Integer max_count = luaL_optinteger(L, 4, static_cast<lua_Integer>(source.size()) + 1);
  luaL_argcheck(
      L, repl_type == LUA_TSTRING || repl_type == LUA_TNUMBER || repl_type == LUA_TTABLE || repl_type == LUA_TFUNCTION,
      3, "string/function/table expected");
  const std::string number_text = repl_type == LUA_TNUMBER ? FormatNumberText(lua_tonumber(L, 3)) : std::string();
  const std::string_view repl_text = repl_type == LUA_TSTRING ? CheckText(L, 3) : std::string_view();

  const auto length = static_cast<std::int64_t>(source.size());
  CallSteps steps(L);
  GsubOutput out(L, steps);
  lua_Integer count = 0;
  std::int64_t position = 0;
  PatternMatch m;
  while (count < max_count && position <= length) {
    Search(L, steps, source, pattern, position, m);
    if (!m.found) break;
    out.Append(source.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(m.start - position)));
    const std::string_view whole = WholeMatch(source, m.start, m.end);
    switch (repl_type) {
      case LUA_TSTRING:
        AppendReplacementText(L, repl_text, source, m, out);
        break;
      case LUA_TNUMBER:
        out.Append(number_text);
        break;
      case LUA_TTABLE:
        PushMatchValues(L, source, m, PositionAs::EmptyText, 1);
        lua_rawget(L, 3);
        AppendReplacementValue(L, whole, out);
        break;
      default: {
        lua_pushvalue(L, 3);
        const int n = PushMatchValues(L, source, m, PositionAs::EmptyText);
        if (ScriptProtectedCall(L, n, 1) != LUA_OK) RaiseReplacementError(L);
        AppendReplacementValue(L, whole, out);
        break;
      }
    }
    ++count;
    if (m.end > m.start) {
      position = m.end;
    } else if (m.start >= length) {
      position = length;
      break;
    } else {
      out.Append(source.substr(static_cast<std::size_t>(m.start), 1));
      position = m.start + 1;
    }
  }
  if (position < length) out.Append(source.substr(static_cast<std::size_t>(position)));
  steps.Settle();
  PushText(L, out.text());
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace

int PushCaptures(lua_State* L, std::string_view source, const PatternMatcher& matcher, std::int64_t start,
                 std::int64_t end, bool whole_if_none) {
  if (matcher.level == 0) {
    if (!whole_if_none) return 0;
    PushText(L, WholeMatch(source, start, end));
    return 1;
  }
  return PushFirstCaptures(L, source, matcher, matcher.level, PositionAs::Number, pattern_error::kUnfinishedResult);
}

std::string FormatNumberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == std::trunc(x) && x > -1e15 && x < 1e15) return fmt::format("{}", static_cast<long long>(x));
  return fmt::format("{:.14g}", x);
}

void ReplaceStringLibrary(lua_State* state) {
  lua_getglobal(state, LUA_STRLIBNAME);
  const luaL_Reg functions[] = {
      {"find", StrFind}, {"match", StrMatch}, {"gmatch", StrGmatch}, {"gsub", StrGsub}, {nullptr, nullptr}};
  luaL_setfuncs(state, functions, 0);  // in this order
  lua_pop(state, 1);
}

}  // namespace tarvo
