#include "tree/tree.hpp"

#include "base/text.hpp"

namespace tessel {

Node file_node(std::string name, std::string contents) {
  Node node{std::move(name), {}, {}, {}, {}, {}, {}};
  if (!contents.empty()) {
    node.produce = [contents = std::move(contents)](Sink& sink) -> Result<> {
      sink.out().append(contents);
      return {};
    };
  }
  return node;
}

Node lazy_file(std::string name, Bytes source, Producer produce) {
  return Node{std::move(name), {}, std::move(produce), source, {}, {}, {}};
}

Node split_file(std::string name, Bytes source, Splitter split) {
  Producer whole = [split](Sink& sink) -> Result<> {
    for (const Part& part : split(1)) {
      Result<> produced = part.produce(sink);
      if (!produced.ok()) return produced;
    }
    return {};
  };
  return Node{std::move(name), {}, std::move(whole), source, std::move(split), {}, {}};
}

Node dir_node(std::string name, std::vector<Node> children) {
  return Node{std::move(name), std::move(children), {}, {}, {}, {}, {}};
}

Node dir_or_empty_file(std::string name, std::vector<Node> children) {
  if (children.empty()) return file_node(std::move(name), "");
  return dir_node(std::move(name), std::move(children));
}

Node lazy_dir(std::string name, LazyChildren lazy) {
  return Node{std::move(name), {}, {}, {}, {}, std::make_shared<const LazyChildren>(std::move(lazy)), {}};
}

Node link_node(std::string name, std::string target) {
  return Node{std::move(name), {}, {}, {}, {}, {}, std::move(target)};
}

std::vector<Node> error_entry(std::string message) {
  std::vector<Node> entries;
  entries.push_back(file_node(std::string(ERROR_FILE_NAME), std::move(message)));
  return entries;
}

Result<std::string> produce_contents(const Node& node) {
  StringSink sink;
  if (node.produce) {
    Result<> produced = node.produce(sink);
    if (!produced.ok()) return produced.error();
  }
  return std::move(sink.out());
}

std::string entry_index(uint64_t i, uint64_t n) {
  if (n >= 11 && i < 10) return "0" + dec(i);
  return dec(i);
}

std::string disk_name(std::string_view name) {
  constexpr size_t MAX_NAME_BYTES = 255;
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == '/') {
      escaped.append("%2F");
    } else {
      escaped.push_back(c);
    }
  }
  if (escaped.size() <= MAX_NAME_BYTES) return escaped;
  std::string_view head(escaped.data(), MAX_NAME_BYTES);
  return std::string(head.substr(0, utf8_valid_length(head)));
}

}  // namespace tessel
