// string.find, match, gmatch and gsub as scripts see them: a case table
// of the engine's behaviour, and a comparison with Lua's own string
// library over generated subjects and patterns outside the documented
// differences.
#include "extensions/host/string_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using test::StockState;
using ::testing::HasSubstr;

// Collects every value an iterator hands out, then returns them all.
constexpr std::string_view kHelpers =
    "function all(it)\n"
    "  local r, n = {}, 0\n"
    "  for i = 1, 1000 do\n"
    "    local v = table.pack(it())\n"
    "    if v.n == 0 or v[1] == nil then break end\n"
    "    for j = 1, v.n do n = n + 1; r[n] = v[j] end\n"
    "  end\n"
    "  return table.unpack(r, 1, n)\n"
    "end\n";

struct Case {
  const char* code;
  const char* expected;  // rendered results, or "error: " and a part of the message
};

// Runs every case in the caller's sandbox, so globals set by one case are visible to the next. A
// failed ASSERT leaves only this helper: the remaining cases are skipped, but the calling test
// goes on.
void RunCases(Sandbox& box, const std::vector<Case>& cases) {
  // Defines all(), which the gmatch cases use to flatten an iterator into one result list. It
  // stops after 1000 steps, so an iterator that does not end shows up as a wrong result instead of
  // a hang.
  ASSERT_TRUE(box.Eval(kHelpers));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string_view expected(c.expected);
    auto r = box.Eval(c.code);
    if (expected.starts_with("error: ")) {
      ASSERT_FALSE(r) << *r;
      // The first 7 characters are "error: ". The rest needs to be only a part of the message, so
      // most error cases can leave out the position in front.
      EXPECT_THAT(r.error().message, HasSubstr(std::string(expected.substr(7))));
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, expected);
    }
  }
}

// Several rows pin behaviour that differs from stock Lua. '^' means the start of the subject, not
// of the search: '^l' from position 3 of 'hello' finds nothing although an 'l' stands there. '%z',
// '%Z' and '%0' match the plain characters z, Z and 0. A quantifier may follow %b: '%b()*' covers
// both groups of '(a)(b)c' and ends at 6, while '%b()?x' still needs one group and fails on 'x'.
TEST(StringLibrary, FindAndMatch) {
  Sandbox box;
  // An empty match ends one before it starts: in the five characters of 'hello', position 6 is
  // still valid and gives 6 5, while 7 lies past the end and gives nil. In rows with several
  // calls, Lua cuts every call but the last to one value, hence "1 nil 1 1". A '%b' without its
  // two characters yields nil when the subject is empty or an earlier item has already failed.
  RunCases(box, {
                    {"return ('hello'):find('l+')", "3 4"},
                    {"return ('hello'):find('(l)(l)')", "3 4 'l' 'l'"},
                    {"return ('hello'):find('()ll')", "3 4 3"},
                    {"return ('xa.b'):find('a.b', 1, true)", "2 4"},
                    {"return ('axb'):find('a.b', 1, true)", "nil"},
                    {"return ('axb'):find('a.b')", "1 3"},
                    {"return ('hello'):find('^l', 3)", "nil"},
                    {"return ('hello'):find('^h', 1)", "1 1"},
                    {"return ('hello'):find('l', 10)", "nil"},
                    {"return ('hello'):find('l', -2)", "4 4"},
                    {"return ('hello'):find('h', -100)", "1 1"},
                    {"return ('hello'):find('', 6)", "6 5"},
                    {"return ('hello'):find('', 7)", "nil"},
                    {"return ('hello'):find('o$')", "5 5"},
                    {"return ('a$b'):find('$b')", "2 3"},
                    {"return ('a^b'):find('a^')", "1 2"},
                    {"return string.find(12345, 34)", "3 4"},
                    {"return ('aaab'):match('a*(a)b')", "'a'"},
                    {"return ('hello'):match('l+', 4)", "'l'"},
                    {"return ('key = value'):match('(%w+)%s*=%s*(%w+)')", "'key' 'value'"},
                    {"return ('hello'):match('.-(l+)()')", "'ll' 5"},
                    {"return ('hello'):find('%f[%W]')", "6 5"},
                    {"return ('THE (quick) fox'):find('%f[%a]%a+', 5)", "6 10"},
                    {"return ('a]b'):find('[]]')", "2 2"},
                    {"return (']]x'):find('[^]]')", "3 3"},
                    {"return ('az'):find('%z')", "2 2"},
                    {"return ('aZ'):find('%Z')", "2 2"},
                    {"return ('a0'):find('%0')", "2 2"},
                    {"return ('\\200'):find('%A'), ('\\200'):find('%a'), ('\\200'):find('%W')", "1 nil 1 1"},
                    {"return ('xabab'):find('(ab)%1')", "2 5 'ab'"},
                    {"return ('(a)(b)c'):find('%b()*')", "1 6"},
                    {"return ('(a)(b)c'):find('%b()+c')", "1 7"},
                    {"return ('(a)x'):find('%b()?x')", "1 4"},
                    {"return ('(a)(b)c'):find('%b()-c')", "1 7"},
                    {"return ('(a)(b)x'):find('%b()?x')", "4 7"},
                    {"return ('x'):find('%b()?x')", "nil"},  // no group at all: no match
                    {"return ('[[x]]'):find('%b[]')", "1 5"},
                    {"return ('\"a\"b\"'):find('%b\"\"')", "1 3"},
                    {"return (''):find('%b')", "nil"},
                    {"return ('x'):find('a%b')", "nil"},
                });
}

TEST(StringLibrary, FindAndMatchErrors) {
  Sandbox box;
  // The first row pins the full form of a message: the script position, then "engine:", then the
  // reason. Pattern faults carry that "engine:" mark, while wrong argument types are reported in
  // Lua's own "bad argument" form. An unclosed '(' is refused by find as well as match, even
  // though the text itself matched.
  RunCases(box, {
                    {"return ('x'):find('[a')", "error: case:1: engine: malformed pattern (missing ']')"},
                    {"return ('x'):find('x%')", "error: engine: malformed pattern (ends with '%')"},
                    {"return ('x'):find('%b')", "error: engine: malformed pattern (missing arguments to '%b')"},
                    {"return ('x'):find('%fx')", "error: engine: missing '[' after '%f' in pattern"},
                    {"return ('x'):match('x)')", "error: engine: invalid pattern capture"},
                    {"return ('x'):find('%1')", "error: engine: invalid capture index"},
                    {"return ('x'):find('(x%1)')", "error: engine: invalid capture index"},
                    {"return ('x'):find('()%1')", "error: engine: cannot use position capture in back reference"},
                    {"return ('x'):find('(x')", "error: engine: unfinished capture in match result"},
                    {"return ('x'):match('(x')", "error: engine: unfinished capture in match result"},
                    {"return ('x'):rep(33):find(('(x)'):rep(33))", "error: engine: too many captures"},
                    {"return ('a'):rep(300):find(('a?'):rep(300))", "error: engine: pattern too complex"},
                    {"return string.find()", "error: bad argument #1 to 'find'"},
                    {"return string.find('x', {})", "error: bad argument #2 to 'find'"},
                    {"return string.match('x', 'x', 'one')", "error: bad argument #3 to 'match'"},
                });
}

TEST(StringLibrary, Gmatch) {
  Sandbox box;
  // Empty matches count at each position and at the end, so 'x*' over 'abc' gives four. '%a*'
  // takes 'abc' and then yields one more empty match at the end. '^' holds for the whole
  // iteration: 'aaa' gives a single 'a' and 'baa' none. A finished iterator returns no values at
  // all rather than nil, and stays finished when called again, which the row with select('#',
  // it()) shows.
  RunCases(box, {
                    {"return all(('  ab cd'):gmatch('%f[%w]'))", "'' ''"},
                    {"return all(('abc'):gmatch('x*'))", "'' '' '' ''"},
                    {"return all(('aaa'):gmatch('^a'))", "'a'"},
                    {"return all(('baa'):gmatch('^a'))", ""},
                    {"return all(('a12b3'):gmatch('(%d+)'))", "'12' '3'"},
                    {"return all(('ab'):gmatch('()'))", "1 2 3"},
                    {"return all(('k=v, a=b'):gmatch('(%w+)=(%w+)'))", "'k' 'v' 'a' 'b'"},
                    {"return all(('abc'):gmatch('%a*'))", "'abc' ''"},
                    {"return all(('one two'):gmatch('%a+'))", "'one' 'two'"},
                    {"return all(('1 2'):gmatch('%d'))", "'1' '2'"},
                    {"local it = ('ab'):gmatch('.') it() it() return it(), select('#', it())", "nil 0"},
                    // Pattern errors surface at the gmatch call itself.
                    {"local ok, e = pcall(string.gmatch, 'x', '[') return ok, e ~= nil", "false true"},
                    {"return ('x'):gmatch('(x')", "error: engine: unfinished capture"},
                });
}

TEST(StringLibrary, Gsub) {
  Sandbox box;
  // A limit of 0 or less replaces nothing, and 1.9 is cut to 1. Table lookups ignore __index, so
  // only 'a' changes in the metatable row, yet the count is 3 because it counts matches, not
  // changes. A replacement of nil, false, true or a table keeps the matched text. A position
  // capture becomes empty text, both in '%1' and as a function argument. Numbers are written as
  // FormatNumberText writes them, so -0.0 gives 0 and 1/0 gives +Inf.
  RunCases(box, {
                    {"return ('hello world'):gsub('o', '0')", "'hell0 w0rld' 2"},
                    {"return ('hello world'):gsub('o', '0', 1)", "'hell0 world' 1"},
                    {"return ('hello world'):gsub('o', '0', 0)", "'hello world' 0"},
                    {"return ('hello world'):gsub('o', '0', -1)", "'hello world' 0"},
                    {"return ('hello world'):gsub('o', '0', 1.9)", "'hell0 world' 1"},
                    {"return ('ab'):gsub('', '-')", "'-a-b-' 3"},
                    {"return ('abc'):gsub('%a*', 'X')", "'XX' 2"},
                    {"return ('aaa'):gsub('^a', 'b')", "'baa' 1"},
                    {"return ('hello world'):gsub('(%w+)', '%1 %1')", "'hello hello world world' 2"},
                    {"return ('abc'):gsub('b', '[%0]')", "'a[b]c' 1"},
                    {"return ('abc'):gsub('b', '100%%')", "'a100%c' 1"},
                    {"return ('abc'):gsub('()b', '<%1>')", "'a<>c' 1"},
                    {"return ('abc'):gsub('b', 7)", "'a7c' 1"},
                    {"return ('abc'):gsub('b', 1e15)", "'a1e+15c' 1"},
                    {"return ('abc'):gsub('b', 0.5)", "'a0.5c' 1"},
                    {"local t = setmetatable({a = '1'}, {__index = function() return 'X' end})\n"
                     "return ('abc'):gsub('%w', t)",
                     "'1bc' 3"},
                    {"return ('a-b'):gsub('(%a)', {a = 'A', b = false})", "'A-b' 2"},
                    {"return ('abc'):gsub('b', function() return true end)", "'abc' 1"},
                    {"return ('abc'):gsub('b', function() return {} end)", "'abc' 1"},
                    {"return ('abc'):gsub('b', function() return nil end)", "'abc' 1"},
                    {"return ('abc'):gsub('b', function() return 5 end)", "'a5c' 1"},
                    {"return ('abc'):gsub('b', function() return 0.1 end)", "'a0.1c' 1"},
                    {"return ('abc'):gsub('b', function() return 123456789012345 end)", "'a123456789012345c' 1"},
                    {"return ('abc'):gsub('b', function() return -0.0 end)", "'a0c' 1"},
                    {"return ('abc'):gsub('b', function() return 1/0 end)", "'a+Infc' 1"},
                    {"local got; ('ab'):gsub('()', function(x) got = x end) return type(got), got", "'string' ''"},
                    {"return ('k=v'):gsub('(%w)=(%w)', function(k, v) return v .. '=' .. k end)", "'v=k' 1"},
                    {"return ('hello world'):gsub('%w+', '<%0>', 1)", "'<hello> world' 1"},
                    {"return string.gsub(12, 1, 3)", "'32' 1"},
                });
}

TEST(StringLibrary, GsubErrors) {
  Sandbox box;
  RunCases(
      box,
      {
          {"return ('ab'):gsub('(%w)', '%2')", "error: engine: invalid capture index in replacement string"},
          {"return ('ab'):gsub('%w', '%1')", "error: engine: invalid capture index in replacement string"},
          {"return ('ab'):gsub('%w', 'x%')", "error: engine: invalid use of '%' in replacement string"},
          {"return ('ab'):gsub('%w', '%a')", "error: engine: invalid use of '%' in replacement string"},
          {"return ('ab'):gsub('(%w', '%1')", "error: engine: unfinished capture in replacement string"},
          {"return ('ab'):gsub('(%w', function() end)", "error: engine: unfinished capture"},
          {"return ('ab'):gsub('(%w', {})", "error: engine: unfinished capture"},
          {"return string.gsub('ab', 'a', true)", "error: bad argument #3 to 'gsub' (string/function/table expected)"},
          {"return ('ab'):gsub('[', 'x')", "error: engine: malformed pattern (missing ']')"},
          // The replacement function's error, with the gsub call's position in front.
          {"return ('a'):gsub('a', function() error('boom') end)", "error: case:1: case:1: boom"},
          {"\nreturn ('a'):gsub('a', function() error('boom', 0) end)", "error: case:2: boom"},
          {"return ('a'):gsub('a', function() error({}) end)", "error: case:1: (error object is a table value)"},
          // A failed call leaves nothing half done behind.
          {"local s = 'abc' pcall(string.gsub, s, 'b', '%9') return s", "'abc'"},
      });
}

TEST(StringLibrary, ReplacedForMethodCallsToo) {
  Sandbox box;
  // Method calls reach their functions through the string metatable, so replacing the entries of
  // the string table must serve both forms. The comparison of string.find with ('').find checks
  // that they are one function.
  EXPECT_EQ(box.Eval("return ('x'):find('^x', 1), string.find == ('').find, ('a'):find('%z')").value(), "1 true nil");
}

TEST(StringLibrary, GsubResultIsBoundedByTheStateMemory) {
  Sandbox box;
  // A million matches replaced by 100 characters each would make 100,000,000 bytes. The call has
  // to end in an ordinary script error rather than run the state out of memory.
  const ScriptError error = box.Fail("local s = ('x'):rep(1e6) return s:gsub('x', ('y'):rep(100))", 0);
  EXPECT_THAT(error.message, HasSubstr(pattern_error::kResultTooLarge));
  // The same sandbox must still work after the refusal: ten matches become twenty characters.
  EXPECT_EQ(box.Eval("return ('x'):rep(10):gsub('x', 'yy')").value(), "'" + std::string(20, 'y') + "' 10");
}

TEST(StringLibrary, PathologicalPatternWithoutBudgetIsTooComplex) {
  Sandbox box;
  // No instruction limit: the per-call allowance still ends the search.
  const ScriptError error = box.Fail("return ('a'):rep(1e4):find(('a*'):rep(30) .. 'b')", 0);
  EXPECT_THAT(error.message, HasSubstr("engine: pattern too complex"));
  // Under a budget the same search spends the budget instead, uncatchably.
  const ScriptError spent = box.Fail("return pcall(string.find, ('a'):rep(1e4), ('a*'):rep(30) .. 'b')", 500'000);
  EXPECT_EQ(spent.code, kBudgetExhausted);
}

TEST(FormatNumberText, WholeNumbersInFullOthersLikeLua) {
  // Whole numbers below 1e15 in magnitude are written in full, and negative zero loses its sign.
  // Everything else gets 14 significant digits: 123456789012345 keeps its 15 digits, but
  // 123456789012345.5 becomes 1.2345678901235e+14. Infinities and NaN have fixed spellings, so the
  // text does not depend on the C library.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {5, "5"},
      {-5, "-5"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {123456789012345, "123456789012345"},
      {-999999999999999, "-999999999999999"},
      {1e15, "1e+15"},
      {-1e15, "-1e+15"},
      {2.5, "2.5"},
      {1.0 / 3, "0.33333333333333"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1e100, "1e+100"},
      {12345678901234.5, "12345678901234"},
      {123456789012345.5, "1.2345678901235e+14"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberText(c.x), c.text) << c.x;
}

// --- Comparison with Lua's own string library --------------------------

// Renders every string function's outcome for one subject and pattern;
// the same code runs in both states, only the string functions differ.
constexpr std::string_view kProbe = R"(
local function render(ok, ...)
  if not ok then return 'E' end
  local n = select('#', ...)
  local out = {}
  for i = 1, n do
    local v = select(i, ...)
    out[i] = type(v) == 'string' and ('"' .. v .. '"') or tostring(v)
  end
  return table.concat(out, ',')
end
local function collect(s, p)
  local it = string.gmatch(s, p)
  local r, n = {}, 0
  for i = 1, 100 do
    local v = table.pack(it())
    if v.n == 0 or v[1] == nil then break end
    for j = 1, v.n do n = n + 1; r[n] = v[j] end
  end
  return table.unpack(r, 1, n)
end
function probe(s, p, anchored, captures_repl, positions)
  local r = {}
  r[#r + 1] = render(pcall(string.find, s, p))
  r[#r + 1] = render(pcall(string.match, s, p))
  if not anchored then
    r[#r + 1] = render(pcall(string.find, s, p, 2))
    r[#r + 1] = render(pcall(string.find, s, p, -3))
    r[#r + 1] = render(pcall(string.match, s, p, 3))
    r[#r + 1] = render(pcall(collect, s, p))
  end
  r[#r + 1] = render(pcall(string.gsub, s, p, '<%0>'))
  r[#r + 1] = render(pcall(string.gsub, s, p, '<%0>', 2))
  if captures_repl then
    r[#r + 1] = render(pcall(string.gsub, s, p, '[%1]'))
  end
  if not positions then
    r[#r + 1] = render(pcall(string.gsub, s, p, function(...) return table.concat({...}, '|') end))
    r[#r + 1] = render(pcall(string.gsub, s, p, {a = 'A', ['('] = 'P'}))
  end
  return table.concat(r, ' ; ')
end
)";

// A pattern together with the facts probe() needs to leave out calls on which the two matchers are
// known to differ.
struct GeneratedPattern {
  std::string text;
  // Leaves out gmatch and the searches from a later start, because '^' binds to a different place
  // there.
  bool anchored = false;
  // Counts text and position captures together, so its value is also the number of the newest
  // capture.
  int captures = 0;
  // Leaves out function and table replacements, which get empty text for a position here but a
  // number from stock Lua.
  bool positions = false;     // holds a position capture
  // Allows the '[%1]' replacement. Without a capture, '%1' is an error in one matcher and the
  // whole match in the other.
  bool first_closed = false;  // capture 1 is a text capture
};

// Patterns from the parts of the language where both matchers agree: no
// %z or %0, no quantified %b, no %b without its two characters, no back
// reference to a position capture, sets without ranges ending in "%".
class PatternGenerator {
 public:
  // The seed fixes the engine's numbers, but the standard leaves the distribution's method open,
  // so another standard library may produce other patterns. Adding or moving a Pick call also
  // changes everything generated after it.
  explicit PatternGenerator(unsigned seed) : rng_(seed) {}

  std::string Subject() {
    // 'a' and 'b' appear twice to make matches likelier, and the parentheses feed %b(). There is
    // no zero byte, which matters because the results are read back as C strings.
    static constexpr std::string_view kAlphabet = "aab(b)x .1A\t";
    std::string s;
    // Both ends are included, so empty subjects occur too.
    const int n = Pick(0, 12);
    for (int i = 0; i < n; ++i) s += kAlphabet[static_cast<std::size_t>(Pick(0, kAlphabet.size() - 1))];
    return s;
  }

  GeneratedPattern Pattern() {
    GeneratedPattern g;
    // One pattern in six is anchored.
    if (Pick(0, 5) == 0) {
      g.text += '^';
      g.anchored = true;
    }
    Items(g, Pick(1, 5), 0);
    if (Pick(0, 5) == 0) g.text += '$';
    // About one pattern in 41 gets a broken tail. The probe renders any error as 'E', so the two
    // sides must agree on whether a call fails but not on the wording.
    if (Pick(0, 40) == 0) g.text += Pick(0, 1) ? "[a" : "%";  // malformed at the end
    return g;
  }

 private:
  // Both bounds are inclusive, so callers pass size() - 1. For an empty container that would wrap
  // round and break the distribution's requirement that lo is not above hi; closed_ is therefore
  // checked before it is used.
  int Pick(int lo, std::size_t hi) { return std::uniform_int_distribution<int>(lo, static_cast<int>(hi))(rng_); }

  // Appends n random items and calls itself for the inside of a group. Seven of the twelve kinds
  // are single characters or classes; the others are a text capture, a position capture, %b, a
  // frontier and a back reference.
  void Items(GeneratedPattern& g, int n, int depth) {
    static const std::vector<std::string> kSingles = {"a",     "b",  "x",  ".",    "%a",   "%d",   "%s",
                                                      "%w",    "%p", "%A", "%S",   "[ab]", "[^a]", "[a-c]",
                                                      "[%a.]", "%(", "%.", "[]a]", "[^]]", "1"};
    // The empty entry is listed twice, so a third of the single items carry no quantifier.
    static const std::vector<std::string> kQuantifiers = {"", "", "*", "+", "-", "?"};
    for (int i = 0; i < n; ++i) {
      const int kind = Pick(0, 11);
      // Below the second level of groups only single items are made, which ends the recursion.
      if (kind <= 6 || depth > 1) {
        g.text += kSingles[static_cast<std::size_t>(Pick(0, kSingles.size() - 1))];
        g.text += kQuantifiers[static_cast<std::size_t>(Pick(0, kQuantifiers.size() - 1))];
      } else if (kind == 7) {
        // Has to be tested before the count goes up: only a group that opens as capture 1 sets the
        // flag.
        if (g.captures == 0) g.first_closed = true;
        // The number is taken at the opening parenthesis, as Lua counts captures. In '((a)b)' the
        // outer group is 1 and the inner one 2, although the inner closes first.
        const int index = ++g.captures;
        g.text += '(';
        Items(g, Pick(1, 3), depth + 1);
        g.text += ')';
        // Recorded only after the closing parenthesis, so items inside a group cannot refer back
        // to the group that is still open.
        closed_.push_back(index);
      } else if (kind == 8) {
        ++g.captures;
        g.positions = true;
        g.text += "()";
      } else if (kind == 9) {
        // No quantifier is added here, since a repeated %b is one of the known differences. '%bab'
        // balances the letters a and b, which the subjects contain in plenty.
        g.text += Pick(0, 1) ? "%b()" : "%bab";
      } else if (kind == 10) {
        g.text += Pick(0, 1) ? "%f[%w]" : "%f[%s]";
      } else if (!closed_.empty()) {
        g.text += '%';
        g.text += std::to_string(closed_[static_cast<std::size_t>(Pick(0, closed_.size() - 1))]);
      } else {
        // With no closed text capture to refer to, a plain letter keeps the number of items as
        // asked.
        g.text += "b";
      }
    }
    // Only the outermost call clears the list. Clearing it in a nested call would lose groups the
    // rest of the pattern may refer to, and keeping it would let the next pattern refer to
    // captures it does not have.
    if (depth == 0) closed_.clear();
  }

  std::mt19937 rng_;
  std::vector<int> closed_;  // text captures closed so far
};

TEST(StringLibrary, AgreesWithStockLuaOutsideTheDocumentedDifferences) {
  Sandbox box;
  StockState stock;
  ASSERT_TRUE(box.Eval(kProbe));
  ASSERT_EQ(stock.Eval(kProbe), "");

  // Calls probe() in either state with the same five arguments; only the protected call differs
  // and is passed in. The result is copied into a std::string before the stack is cleared, because
  // Lua may then free its own string.
  auto probe = [](lua_State* L, const std::string& s, const GeneratedPattern& g, auto call) {
    lua_getglobal(L, "probe");
    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, g.text.data(), g.text.size());
    lua_pushboolean(L, g.anchored);
    lua_pushboolean(L, g.first_closed);
    lua_pushboolean(L, g.positions);
    const bool ok = call(L);
    std::string out = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    // The prefix keeps a failed probe from being mistaken for a normal result with the same text.
    return ok ? out : "failed: " + out;
  };

  PatternGenerator gen(20261231);
  int mismatches = 0;
  int matched = 0;
  // Up to 4000 patterns with three subjects each make 12,000 comparisons. The mismatch limit is
  // checked once per pattern, so a run that reaches 9 can still report 12 before it stops.
  for (int i = 0; i < 4000 && mismatches < 10; ++i) {
    const GeneratedPattern g = gen.Pattern();
    for (int j = 0; j < 3; ++j) {
      const std::string s = gen.Subject();
      const std::string ours = probe(box.L(), s, g, [&](lua_State* L) {
        // The 0 sets no instruction limit, so a long search cannot end in a budget error that
        // stock Lua would not have.
        return static_cast<bool>(CallWithBudget(L, box.budget, "probe", 0, 5, 1));
      });
      const std::string theirs = probe(stock.L(), s, g, [](lua_State* L) { return lua_pcall(L, 5, 1, 0) == LUA_OK; });
      if (ours != theirs) {
        ++mismatches;
        ADD_FAILURE() << "subject \"" << s << "\" pattern \"" << g.text << "\"\n ours:  " << ours
                      << "\n stock: " << theirs;
      }
      // The text begins with the result of the plain find. A hit starts with a position, a miss
      // with "nil" and an error with "E", so this counts subjects that really matched.
      if (!ours.starts_with("nil") && !ours.starts_with("E")) ++matched;
    }
  }
  // The generator must exercise matches, not only misses.
  EXPECT_GT(matched, 1000);
}

}  // namespace
}  // namespace tarvo
