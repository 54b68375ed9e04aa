/*
 * Creates temporary files that lose their name right after creation, so the system frees their
 * storage once the last descriptor closes.
 */
#include "live/scratch_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessel {

std::string scratch_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/var/tmp";
}

std::variant<UniqueFd, std::string> unlinked_scratch_file(const std::string& directory) {
  // mkostemp overwrites the X characters in this buffer, which leaves `path` holding the real name
  // for unlink.
  std::string path = directory + "/tessel-XXXXXX";
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return directory + ": " + std::strerror(errno);
  ::unlink(path.c_str());
  return fd;
}

}  // namespace tessel
