// An error answer in PostgREST's shape: {"code","message","details","hint"} with a status, and the
// one result type that module boundaries return: a value, or the ApiError to answer with.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelto {

struct ApiError {
  unsigned status = 400;
  std::string code;
  std::string message;
  std::string details;  // empty -> null
  std::string hint;     // empty -> null
};

// Result<T> holds a T or an ApiError. Reading the side it does not hold is a bug (asserted).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(ApiError error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const ApiError& error() const {
    assert(!has_value());
    return std::get<1>(held_);
  }

 private:
  T& checked_value() {
    assert(has_value());
    return std::get<0>(held_);
  }
  std::variant<T, ApiError> held_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ApiError error) : error_(std::move(error)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  const ApiError& error() const {
    assert(error_);
    return *error_;
  }

 private:
  std::optional<ApiError> error_;
};

}  // namespace kelto
