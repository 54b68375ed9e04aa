// Where the contents of an output file go while they are produced, and the one
// error type that producing can end with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// Producers append to `out()` and call `checkpoint()` between pieces of a large
// text; a sink that streams somewhere hands its buffer over once it holds a chunk,
// so no large text is ever held whole.
class Sink {
 public:
  explicit Sink(size_t chunk_size = std::numeric_limits<size_t>::max()) : chunk_size_(chunk_size) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  std::string& out() { return buffer_; }
  void checkpoint() {
    if (buffer_.size() >= chunk_size_) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    deliver(buffer_);
    buffer_.clear();
  }

 protected:
  virtual void deliver(std::string_view) {}

 private:
  std::string buffer_;
  size_t chunk_size_;
};

// Keeps everything in memory: `out()` is the whole contents once the producer returns.
class StringSink : public Sink {};

// A failure of the machinery that produces contents (not of the input, whose problems
// are entries of the tree), with where it happened.
struct Fault {
  enum class Kind { EngineOpen, Disassembly, Write };
  Kind kind;
  std::string reason;
  uint64_t offset = 0;  // the input address or file offset being worked on
};

// The line the command line prints for a fault.
inline std::string fault_text(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::EngineOpen: return "Cannot construct capstone: " + fault.reason;
    case Fault::Kind::Disassembly: return "Cannot disasm: " + fault.reason;
    case Fault::Kind::Write: return fault.reason;
  }
  return fault.reason;
}

// Writes one file's contents into a sink; nothing, or the fault that stopped it.
using Producer = std::function<std::optional<Fault>(Sink&)>;

}  // namespace tessel
