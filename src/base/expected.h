// Expected<T, E>: std::expected that the caller must look at.
//
// Every fallible operation returns one, through the aliases Result<T> and
// Status (base/error.h), ApiResult<T> and ApiStatus (account) and
// ScriptStatus (extensions/host). The type is [[nodiscard]], so a call
// whose result is dropped does not compile, in new code as much as in old.
// A caller that truly has nothing to do with a failure says so, and why,
// where a reader sees it:
//
//   IgnoreError(link.Close(), "the run is over; the peer may be gone already");
//
// Apart from being must-use it is std::expected as GCC 12 has it (without
// the monadic members): construct it from a value or a std::unexpected,
// test it, read value()/error(), compare it.
#pragma once

#include <cstddef>
#include <expected>
#include <type_traits>
#include <utility>

namespace tarvo {

template <typename T, typename E>
class Expected;

namespace detail {
template <typename U>
inline constexpr bool kIsExpectedLike = false;
template <typename T, typename E>
inline constexpr bool kIsExpectedLike<Expected<T, E>> = true;
template <typename T, typename E>
inline constexpr bool kIsExpectedLike<std::expected<T, E>> = true;
template <typename E>
inline constexpr bool kIsExpectedLike<std::unexpected<E>> = true;
}  // namespace detail

template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  // Provided, not defaulted: `return {}` value-initialises, and with a
  // defaulted constructor that first zero-fills the whole object (the
  // error's storage too) before constructing it.
  constexpr Expected() noexcept(std::is_nothrow_default_constructible_v<Base>)
    requires std::is_default_constructible_v<Base>
      : Base() {}
  // A plain std::expected (say from a library or a std:: algorithm) becomes
  // must-use the moment it is returned as one.
  constexpr Expected(const Base& b) : Base(b) {}
  constexpr Expected(Base&& b) : Base(std::move(b)) {}

  // The comparisons of std::expected, restated for the derived type: the
  // base's own value comparison would otherwise take a whole Expected as
  // the "value" (two equal errors would differ) or be ambiguous with its
  // reversed form.
  template <typename U, typename E2>
  friend constexpr bool operator==(const Expected& x, const Expected<U, E2>& y) {
    return static_cast<const Base&>(x) == static_cast<const std::expected<U, E2>&>(y);
  }
  template <typename G>
  friend constexpr bool operator==(const Expected& x, const std::unexpected<G>& e) {
    return !x.has_value() && bool(x.error() == e.error());
  }
  template <typename U>
    requires(!std::is_void_v<T> && !detail::kIsExpectedLike<U>)
  friend constexpr bool operator==(const Expected& x, const U& v) {
    return x.has_value() && bool(*x == v);
  }
};

// Drops a result on purpose. The reason is required and should say why the
// failure cannot matter here ("best effort on the way out"), not what fails.
template <typename T, typename E, std::size_t N>
constexpr void IgnoreError(const Expected<T, E>& /*result*/, [[maybe_unused]] const char (&why)[N]) {
  static_assert(N > 1, "IgnoreError: say why the failure does not matter");
}

}  // namespace tarvo
