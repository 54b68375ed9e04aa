/*
 * Makes the nodes of the output tree and answers questions about them. File contents are not
 * stored in a node but sit behind a producer, which runs when produce_contents or another consumer
 * calls it with a sink. Directories may likewise hold only a plan for their children.
 */
#include "tree/tree.hpp"

#include "base/overloaded.hpp"
#include "base/text.hpp"

namespace tessel {

Node file_node(std::string name, std::string contents) {
  FileEntry file;
  // Empty contents get no producer, which consumers take as an empty file.
  if (!contents.empty()) {
    // The lambda owns the text and appends a copy, so it can run more than once.
    file.produce = [contents = std::move(contents)](Sink& sink) -> Result<> {
      sink.out().append(contents);
      return {};
    };
  }
  return Node{.name = std::move(name), .kind = std::move(file)};
}

Node lazy_file(std::string name, Bytes source, Producer produce) {
  return Node{.name = std::move(name), .kind = FileEntry{.produce = std::move(produce), .source = source, .split = {}}};
}

Node split_file(std::string name, Bytes source, Splitter split) {
  // Captures its own copy of `split`, because the original is moved into the entry below. Reading
  // the file whole asks for one part and runs what comes back in order, stopping at the first
  // error.
  Producer whole = [split](Sink& sink) -> Result<> {
    for (const Part& part : split(1)) {
      Result<> produced = part.produce(sink);
      if (!produced.ok()) return produced;
    }
    return {};
  };
  return Node{.name = std::move(name),
              .kind = FileEntry{.produce = std::move(whole), .source = source, .split = std::move(split)}};
}

Node dir_node(std::string name, std::vector<Node> children) {
  return Node{.name = std::move(name), .kind = Directory{.children = std::move(children)}};
}

Node dir_or_empty_file(std::string name, std::vector<Node> children) {
  if (children.empty()) return file_node(std::move(name), "");
  return dir_node(std::move(name), std::move(children));
}

Node lazy_dir(std::string name, LazyChildren lazy) {
  return Node{.name = std::move(name),
              .kind = LazyDirectory{.children = std::make_shared<const LazyChildren>(std::move(lazy))}};
}

Node link_node(std::string name, std::string target) {
  return Node{.name = std::move(name), .kind = Link{.target = std::move(target)}};
}

std::vector<Node> error_entry(std::string message) {
  std::vector<Node> entries;
  entries.push_back(file_node(std::string(ERROR_FILE_NAME), std::move(message)));
  return entries;
}

// Goes by kind and name alone, so another file with the same name also counts.
bool is_error_entry(const Node& node) {
  return std::holds_alternative<FileEntry>(node.kind) && node.name == ERROR_FILE_NAME;
}

bool is_directory(const Node& node) {
  // There is no catch-all handler, so adding a kind to the variant stops this from compiling until
  // it is handled.
  return std::visit(Overloaded{[](const FileEntry&) { return false; }, [](const Directory&) { return true; },
                               [](const LazyDirectory&) { return true; }, [](const Link&) { return false; }},
                    node.kind);
}

Result<std::string> produce_contents(const Node& node) {
  const auto not_a_file = [&node] { return failure("'" + node.name + "' is not a file"); };
  return std::visit(Overloaded{[](const FileEntry& file) -> Result<std::string> {
                                 StringSink sink;
                                 if (file.produce) {
                                   Result<> produced = file.produce(sink);
                                   // Whatever the producer had already put in the sink is dropped.
                                   if (!produced.ok()) return produced.error();
                                 }
                                 return std::move(sink.out());
                               },
                               [&](const Directory&) -> Result<std::string> { return not_a_file(); },
                               [&](const LazyDirectory&) -> Result<std::string> { return not_a_file(); },
                               [&](const Link&) -> Result<std::string> { return not_a_file(); }},
                    node.kind);
}

std::string entry_index(uint64_t i, uint64_t n) {
  if (n >= 11 && i < 10) return "0" + dec(i);
  return dec(i);
}

std::string disk_name(std::string_view name) {
  constexpr size_t MAX_NAME_BYTES = 255;
  // Neither name contains a "/", so the loop below would let both through unchanged.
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
  // The cut may fall inside a character: 254 ASCII bytes followed by a two-byte one make 256, the
  // first 255 end in half a character, and the name becomes the 254 ASCII bytes. Names within the
  // limit are returned without a UTF-8 check.
  return std::string(head.substr(0, utf8_valid_length(head)));
}

}  // namespace tessel
