#include "input/scratch_file.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tessel {
namespace {

// How a failure names the scratch directory: by the variable that chose it, if one did.
std::string scratch_directory_name(const std::string& directory) {
  const char* tmpdir = std::getenv("TMPDIR");
  const bool from_tmpdir = tmpdir != nullptr && directory == tmpdir;
  return (from_tmpdir ? "TMPDIR '" : "scratch directory '") + directory + "'";
}

}  // namespace

std::string scratch_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/var/tmp";
}

Result<UniqueFd> unlinked_scratch_file(const std::string& directory) {
  std::string path = directory + "/tessel-XXXXXX";
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return system_error(scratch_directory_name(directory));
  ::unlink(path.c_str());
  return fd;
}

}  // namespace tessel
