// Where the contents of an output file go while they are produced, and the producers
// that write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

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
  // Hands the buffer over once it holds a chunk; true when it did.
  bool checkpoint() {
    if (buffer_.size() < chunk_size_) return false;
    flush();
    return true;
  }
  void flush() {
    if (buffer_.empty()) return;
    deliver(buffer_);
    delivered_ += buffer_.size();
    buffer_.clear();
  }
  // Bytes written into the sink so far, delivered or not.
  uint64_t written() const { return delivered_ + buffer_.size(); }
  // The producer is done with these input bytes; a streaming sink lets their memory go,
  // so a large input is never resident whole.
  virtual void release(Bytes) {}

 protected:
  virtual void deliver(std::string_view) {}

 private:
  std::string buffer_;
  size_t chunk_size_;
  uint64_t delivered_ = 0;
};

// Keeps everything in memory: `out()` is the whole contents once the producer returns.
class StringSink : public Sink {};

// The rows of a text written into a sink: `separator` goes between rows (none after
// the last), and the sink may hand its buffer over after every row.
class Rows {
 public:
  Rows(Sink& sink, std::string_view separator) : sink_(sink), separator_(separator) {}

  // Starts a row, for a caller that writes it into `out()` itself and then checkpoints.
  std::string& start() {
    if (!first_) sink_.out().append(separator_);
    first_ = false;
    return sink_.out();
  }
  // Adds a whole row; true when the sink handed its buffer over.
  bool add(std::string_view row) {
    start().append(row);
    return sink_.checkpoint();
  }

 private:
  Sink& sink_;
  std::string_view separator_;
  bool first_ = true;
};

// Writes one file's contents into a sink; or the error that stopped it.
using Producer = std::function<Result<>(Sink&)>;

// A stretch of a file's contents that can be produced on its own, from `source`.
struct Part {
  Bytes source;
  Producer produce;
  // Asked once every part is produced: where in this part's output the file's contents
  // go on (what comes before is left out), or nothing when none of it belongs to the
  // file. Unset: all of it.
  std::function<std::optional<uint64_t>()> keep_from;
};

// Cuts a file's contents into at most `count` (at least 1) parts of about equal work;
// their kept outputs, in order, are the whole contents. A writer produces them at once.
using Splitter = std::function<std::vector<Part>(size_t count)>;

}  // namespace tessel
