#pragma once
// Errors as values. The toolchain's library has no std::expected in C++20,
// so this is the small stand-in every module returns.
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pellora {

// What a caller decides on when an error is not the end of the matter. The
// text is for people and may be reworded freely; a decision reads only the
// code. Most errors need none and stay Unspecified.
enum class ErrorCode : std::uint8_t {
  Unspecified,
  NotFound,      // what was asked for is not there at all
  ReadFailed,    // the input could not be read at all (missing, not a file, unreadable)
  NoSpace,       // the disk or the user's quota is full
  BodyTooLarge,  // an answer's body was refused for being over its cap
  BodyCutShort,  // an answer's body broke off or timed out after its headers had come
  InputCutShort, // the bytes ended inside what they hold; more may still come
};

// The code of a system error number: a full disk or quota is NoSpace, any
// other number decides nothing.
inline ErrorCode CodeOfErrno(int err) {
  return err == ENOSPC || err == EDQUOT ? ErrorCode::NoSpace : ErrorCode::Unspecified;
}

// An error is its readable text and its code; context is added in front as
// "context: cause", keeping the cause's code.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorCode code = ErrorCode::Unspecified)
      : text_(std::move(text)), code_(code) {}
  const std::string& text() const { return text_; }
  ErrorCode code() const { return code_; }
  // "what: cause", the way every layer adds its own words to a cause.
  static Error Wrap(std::string_view what, const Error& cause) {
    return Error(std::string(what) + ": " + cause.text_, cause.code_);
  }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  ErrorCode code_ = ErrorCode::Unspecified;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(failed_); return error_; }
  // The error's text, or "<nil>" on success, as log lines print an absent error.
  std::string text() const { return failed_ ? error_.text() : std::string("<nil>"); }

 private:
  Error error_;
  bool failed_ = false;
};

inline Error MakeError(std::string text) { return Error(std::move(text)); }

}  // namespace pellora
