// The one error type of every layer, and the result that carries a value or an error.
// Problems inside an input are not errors but entries of its tree; an Error is what
// stops a step: input that cannot be read, a failed system call, a failed write. The
// words the user reads are decided where the error is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessel {

struct Error {
  // Only what a caller acts on differently: a failed disassembler is a fault of the tool
  // and is reported on its own, every other failure (bytes that are not what they claim,
  // a refused path, a failed system call, a changed input, a stop, an exhausted memory)
  // is told by its message.
  enum class Kind {
    Failed,       // the step failed; the message says why
    EngineOpen,   // the disassembler could not be set up
    Disassembly,  // the disassembler failed on the code
  };
  Kind kind;
  std::string message;
  // Where in the input the error was met (an address of code or a file offset), when known.
  std::optional<uint64_t> offset;

  bool operator==(const Error&) const = default;
};

// A step that failed for the reason `message` gives.
inline Error failure(std::string message) { return Error{Error::Kind::Failed, std::move(message), std::nullopt}; }

// Bytes of the input that are not the structure they claim to be, met at `offset`.
inline Error format_error(std::string message, std::optional<uint64_t> offset = std::nullopt) {
  return Error{Error::Kind::Failed, std::move(message), offset};
}

// The error of the system call that just failed: errno's description, after `context`
// and ": " when a context is given.
Error system_error(const std::string& context = {});
// The same for the error number `code`.
Error system_error(int code, const std::string& context = {});

// A value, or the error that stopped it from being made.
template <typename T = void>
class [[nodiscard]] Result {
 public:
  // Anything a T can be made from (a record of a variant, say) makes a value.
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success, or the error that stopped the step.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace tessel
