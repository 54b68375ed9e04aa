/*
 * Builds a Failed error from an errno code; the overload without a code passes on the current
 * errno.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace tessel {

Error system_error(const std::string& context) { return system_error(errno, context); }

Error system_error(int code, const std::string& context) {
  std::string message = std::strerror(code);
  if (!context.empty()) message = context + ": " + message;
  return failure(std::move(message));
}

}  // namespace tessel
