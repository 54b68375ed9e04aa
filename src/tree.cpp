/*
 * Builds an output tree whose file contents are held in memory, and writes it to disk depth-first.
 * write_tree names each child through disk_name, then either makes a directory and recurses or
 * writes a file. The first failure or stop request ends the whole walk, and entries already
 * written stay on disk.
 */
#include "tree.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.hpp"

namespace tessel {

Node file_node(std::string name, std::string contents) {
  return Node{std::move(name), std::move(contents), {}};
}

Node dir_node(std::string name, std::vector<Node> children) {
  return Node{std::move(name), {}, std::move(children)};
}

std::vector<Node> error_entry(std::string message) {
  std::vector<Node> entries;
  entries.push_back(file_node(std::string(ERROR_FILE_NAME), std::move(message)));
  return entries;
}

std::string entry_index(uint64_t i, uint64_t n) {
  // With n = 12, entry 3 is "03" and entry 10 is "10"; with n = 10, entry 3 stays "3".
  if (n >= 11 && i < 10) return "0" + dec(i);
  return dec(i);
}

std::string disk_name(std::string_view name) {
  constexpr size_t MAX_NAME_BYTES = 255;
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == '/') {
      escaped.append("%2F");
    } else {
      escaped.push_back(c);
    }
  }
  // Measured after escaping, because each "/" grows from one byte to three.
  if (escaped.size() <= MAX_NAME_BYTES) return escaped;
  std::string_view head(escaped.data(), MAX_NAME_BYTES);
  return std::string(head.substr(0, utf8_valid_length(head)));
}

namespace {

std::optional<std::string> write_file(const std::string& path, const std::string& contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::string(std::strerror(errno));
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // Taken before the close, which may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return error;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_tree(const std::string& directory, const Node& root,
                                      const StopRequested& stop_requested) {
  for (const Node& child : root.children) {
    if (stop_requested && stop_requested()) return std::string(WRITE_STOPPED_TEXT);
    std::string path = directory + "/" + disk_name(child.name);
    // Children alone decide, so a node from dir_node with an empty list is written as a file.
    if (!child.children.empty()) {
      // An existing directory of that name counts as a failure.
      if (::mkdir(path.c_str(), 0755) != 0) return std::string(std::strerror(errno));
      if (auto error = write_tree(path, child, stop_requested)) return error;
    } else if (auto error = write_file(path, child.contents)) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace tessel
