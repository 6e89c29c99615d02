// The binding table: service methods the page calls by a fixed 32-bit id.
//
// Every row of the method table (id, service, method, argument count) is
// generated from one JSON file into a header of MethodSpec constants (see
// gen_methods.cmake); the same file yields the page's constants, so the
// two sides cannot disagree. Start-up binds each spec to its method:
//
//   BindingTable table;
//   table.Bind(method_ids::AccountService::PollLogin, account, &AccountService::PollLogin);
//   Status complete = table.CheckComplete(method_ids::kAll);
//
// A call names the id and carries a JSON array of arguments. The table
// refuses an unknown id, a wrong argument count or an argument that does
// not decode into its parameter type (base/record_codec.h) before the method
// runs. A method's result is answered as JSON: null for void, the value
// of a Result<T>, or the method's Error when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/record_codec.h"

namespace tarvo::kit {

using MethodId = std::uint32_t;

namespace detail {
template <typename T>
struct IsResultT : std::false_type {};
template <typename T>
struct IsResultT<Result<T>> : std::true_type {};
template <typename T>
inline constexpr bool kIsResult = IsResultT<T>::value;
}  // namespace detail

// One row of the method table.
struct MethodSpec {
  MethodId id = 0;
  std::string_view service;
  std::string_view method;
  int arity = 0;  // exact number of arguments
};

// Refusals of the kit, before any method runs.
inline constexpr std::string_view kErrUnknownMethod = "kit.unknown_method";
inline constexpr std::string_view kErrArity = "kit.arity";
// An argument of the wrong type: the codec's kErrJsonDecode as the kit
// answers it (see AsArgumentError).
inline constexpr std::string_view kErrDecode = "kit.argument";
// A method that threw instead of answering.
inline constexpr std::string_view kErrMethodThrew = "kit.method_threw";
// Binding mistakes of the program (reported by Bind and CheckComplete).
inline constexpr std::string_view kErrBinding = "kit.binding";

// A decoding failure of the codec (kErrJsonDecode) as the kit's refusal
// kErrDecode; any other error, such as one a FromJson hook returns, as it is.
Error AsArgumentError(Error e);

class BindingTable {
 public:
  // Decodes nothing: receives the argument array whose length the table
  // already checked against the spec's arity.
  using Invoker = std::function<Result<Json>(const Json& args)>;

  // Binds a member function of `service`, which must outlive the table.
  // Fails when the spec's arity differs from the method's parameter count
  // or the id is taken.
  template <typename S, typename R, typename... A>
  Status Bind(const MethodSpec& spec, S& service, R (S::*method)(A...)) {
    return BindImpl<R, A...>(
        spec, [&service, method](auto&&... a) -> R { return (service.*method)(std::forward<decltype(a)>(a)...); });
  }
  template <typename S, typename R, typename... A>
  Status Bind(const MethodSpec& spec, const S& service, R (S::*method)(A...) const) {
    return BindImpl<R, A...>(
        spec, [&service, method](auto&&... a) -> R { return (service.*method)(std::forward<decltype(a)>(a)...); });
  }

  // Binds a free function or lambda with an explicit signature:
  //   table.BindFunction<int, int, int>(spec, [](int a, int b) { return a + b; });
  template <typename R, typename... A, typename F>
  Status BindFunction(const MethodSpec& spec, F fn) {
    return BindImpl<R, A...>(spec, std::move(fn));
  }

  // The raw form: `arity` is the invoker's own argument count.
  Status Add(const MethodSpec& spec, int arity, Invoker invoke);

  // Runs one page call. Safe to call from several threads at once.
  Result<Json> Call(MethodId id, const Json& args) const;

  // Fails, naming the first missing row, unless every spec is bound.
  Status CheckComplete(std::span<const MethodSpec> specs) const;

  const MethodSpec* Find(MethodId id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    MethodSpec spec;
    Invoker invoke;
  };

  template <typename R>
  static Result<Json> Answer(R&& r) {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, Status>) {
      if (!r) return std::unexpected(std::move(r.error()));
      return Json(nullptr);
    } else if constexpr (detail::kIsResult<T>) {
      if (!r) return std::unexpected(std::move(r.error()));
      return EncodeJson(*r);
    } else {
      return EncodeJson(r);
    }
  }

  template <typename R, typename... A, typename F>
  Status BindImpl(const MethodSpec& spec, F fn) {
    Invoker invoke = [fn = std::move(fn)](const Json& args) -> Result<Json> {
      std::tuple<std::decay_t<A>...> values{};
      Status st = DecodeArgs(args, values, std::index_sequence_for<A...>{});
      if (!st) return std::unexpected(std::move(st.error()));
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... v) { fn(std::move(v)...); }, values);
        return Json(nullptr);
      } else {
        return Answer(std::apply([&](auto&... v) -> R { return fn(std::move(v)...); }, values));
      }
    };
    return Add(spec, static_cast<int>(sizeof...(A)), std::move(invoke));
  }

  template <typename Tuple, std::size_t... I>
  static Status DecodeArgs(const Json& args, Tuple& values, std::index_sequence<I...>) {
    Status st;
    [[maybe_unused]] auto one = [&](auto index) {
      constexpr std::size_t k = decltype(index)::value;
      if (!st) return;
      st = DecodeJsonInto(args[k], std::get<k>(values));
      if (!st) st = std::unexpected(ArgumentError(k, std::move(st.error())));
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return st;
  }

  static Error ArgumentError(std::size_t index, Error e);

  std::unordered_map<MethodId, Entry> entries_;
};

}  // namespace tarvo::kit
