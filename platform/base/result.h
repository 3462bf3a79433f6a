// A value or an error text. Failures travel as values across every layer; no exception
// crosses a module boundary.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// An error text meant for the user (or the system's own message passed on).
struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                              !std::is_same_v<std::decay_t<U>, Err> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }
  Err err() const { return Err(error()); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.text)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Err err() const { return Err(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace base

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define BASE_TRY(var, expr)                         \
  auto var##_result_ = (expr);                      \
  if (!var##_result_) return var##_result_.err();   \
  auto var = std::move(var##_result_).value()

// Returns the error of a Status-returning expression from the enclosing function.
#define BASE_CHECK(expr)                  \
  do {                                    \
    auto check_result_ = (expr);          \
    if (!check_result_) return check_result_.err(); \
  } while (0)
