#include "mount/mount.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "elf/elf_tree.hpp"
#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "mount/output_place.hpp"
#include "reader/object_reader.hpp"

namespace tessel {
namespace {

std::string os_reason() { return std::strerror(errno); }

// Why a file of type `mode` is not read: a FIFO would wait for a writer, and a device or a
// socket may never come to an end.
std::optional<std::string> type_refusal(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return std::string(std::strerror(EISDIR));
  return "Not a regular file";
}

// Nothing when `input` names a regular file (directly or through links), else the reason.
std::optional<std::string> input_refusal(const std::string& input) {
  struct stat info{};
  if (::stat(input.c_str(), &info) != 0) return os_reason();
  return type_refusal(info.st_mode);
}

struct OpenFile {
  int fd;
  off_t size;
};

// Opens `path` for reading when it is a regular file. The type is checked before opening,
// since opening a FIFO waits for a writer, and again on the open file, in case the path was
// replaced in between; O_NONBLOCK keeps that open from waiting.
std::variant<OpenFile, std::string> open_regular_file(const std::string& path) {
  if (auto refusal = input_refusal(path)) return *refusal;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_reason();
  struct stat info{};
  std::optional<std::string> refusal = ::fstat(fd, &info) != 0 ? os_reason() : type_refusal(info.st_mode);
  if (refusal) {
    ::close(fd);
    return *refusal;
  }
  return OpenFile{fd, info.st_size};
}

// The whole file, or the reason why it is not read.
std::variant<std::vector<uint8_t>, std::string> read_file(const std::string& path) {
  auto opened = open_regular_file(path);
  if (auto* refusal = std::get_if<std::string>(&opened)) return *refusal;
  auto [fd, size] = std::get<OpenFile>(opened);
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(size));
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::string reason = os_reason();
      ::close(fd);
      return reason;
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  ::close(fd);
  return data;
}

std::vector<Node> entries_for_unparsed(Bytes data, const std::string& failure, MountContext& ctx) {
  auto kind = detect_kind(data);
  const FileKind* detected = std::get_if<FileKind>(&kind);
  if (detected && *detected == FileKind::MachOFat32) return build_fat_tree(data, ctx);
  if (detected && *detected == FileKind::MachOFat64) {
    ctx.add_unsupported("Fat64 unsupported");
    return error_entry("Fat64 unsupported");
  }
  return error_entry("gimli error: " + failure);
}

std::vector<Node> top_level_entries(Bytes data, MountContext& ctx) {
  auto parsed = parse_object(data);
  if (auto* failure = std::get_if<std::string>(&parsed)) return entries_for_unparsed(data, *failure, ctx);
  ParsedObject& object = std::get<ParsedObject>(parsed);
  if (auto* elf = std::get_if<ElfView>(&object)) return build_elf_tree(*elf, ctx);
  if (auto* macho = std::get_if<MachoView>(&object)) return build_macho_tree(*macho, ctx);
  return error_entry("Unsupported format: " + std::get<OtherFormat>(object).name);
}

// Prints the refusal line; returns the exit status of a failed mount.
int cannot_mount(const std::string& input, const std::string& reason) {
  std::printf("Cannot mount '%s': %s\n", input.c_str(), reason.c_str());
  return 1;
}

}  // namespace

std::optional<std::string> check_kind(const std::string& input) {
  auto data = read_file(input);
  if (auto* reason = std::get_if<std::string>(&data)) return *reason;
  auto kind = detect_kind(std::get<std::vector<uint8_t>>(data));
  if (auto* failure = std::get_if<std::string>(&kind)) return *failure;
  return refusal_text(std::get<FileKind>(kind));
}

Node build_tree_from_bytes(Bytes data, const std::string& name) {
  MountContext ctx;
  std::vector<Node> entries = top_level_entries(data, ctx);
  if (!ctx.unsupported().empty()) {
    entries.push_back(file_node("unsupported_items", unsupported_items_text(ctx)));
  }
  return dir_node(name, std::move(entries));
}

Node build_tree(const std::string& input) {
  auto data = read_file(input);
  if (auto* reason = std::get_if<std::string>(&data)) {
    return dir_node(input, error_entry("file error: " + *reason));
  }
  return build_tree_from_bytes(std::get<std::vector<uint8_t>>(data), input);
}

std::string unsupported_items_text(const MountContext& ctx) {
  std::string text = "The following features are unsupported yet:\n";
  bool first = true;
  for (const std::string& item : ctx.unsupported()) {
    if (!first) text.push_back('\n');
    text.append(item);
    first = false;
  }
  text.append("\nPlease, open a new issue if any of the features above have high importance for you\n");
  text.append(ISSUE_TRACKER_URL);
  text.push_back('\n');
  return text;
}

int mount(const std::string& input, const std::string& output, bool clean) {
  if (auto reason = input_refusal(input)) return cannot_mount(input, *reason);
  auto place = check_output(output, input, clean);
  if (auto* reason = std::get_if<std::string>(&place)) return cannot_mount(input, *reason);
  if (auto reason = check_kind(input)) return cannot_mount(input, *reason);
  Node root = build_tree(input);
  auto write = [&root](const std::string& directory, const StopRequested& stop) {
    return write_tree(directory, root, stop);
  };
  if (auto failure = place_tree(std::get<OutputPlace>(place), write)) return cannot_mount(input, *failure);
  std::printf("Mounted '%s' at '%s'\n", input.c_str(), output.c_str());
  return 0;
}

}  // namespace tessel
