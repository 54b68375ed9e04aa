#include "live/private_input.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "live/scratch_file.hpp"

namespace tessel {
namespace {

// Copies from the current position of `from` to its end inside the kernel. File systems
// that share extents (Btrfs, XFS) make the copy without moving any bytes; between file
// systems that cannot, sendfile does the copying.
std::optional<std::string> copy_rest(int from, int to) {
  constexpr size_t MAX_STEP = size_t{1} << 30;
  bool same_file_system = true;
  for (;;) {
    ssize_t copied = same_file_system ? ::copy_file_range(from, nullptr, to, nullptr, MAX_STEP, 0)
                                      : ::sendfile(to, from, nullptr, MAX_STEP);
    if (copied == 0) return std::nullopt;
    if (copied > 0 || errno == EINTR) continue;
    if (same_file_system && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
      same_file_system = false;
      continue;
    }
    return std::string(std::strerror(errno));
  }
}

}  // namespace

std::variant<PrivateInput, std::string> copy_input(const std::string& path, const std::string& scratch) {
  UniqueFd original(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!original.valid()) return std::string(std::strerror(errno));
  struct stat info{};
  if (::fstat(original.get(), &info) != 0) return std::string(std::strerror(errno));
  auto copy = unlinked_scratch_file(scratch);
  if (auto* reason = std::get_if<std::string>(&copy)) return *reason;
  const int copy_fd = std::get<UniqueFd>(copy).get();
  if (auto reason = copy_rest(original.get(), copy_fd)) return *reason;
  auto mapped = InputFile::map(copy_fd);
  if (auto* reason = std::get_if<std::string>(&mapped)) return *reason;
  return PrivateInput{std::move(std::get<std::unique_ptr<InputFile>>(mapped)), info.st_mtim};
}

}  // namespace tessel
