#include "writer/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/file_io.hpp"

namespace tessel {
namespace {

constexpr size_t CHUNK_SIZE = 1 << 20;

Fault write_fault() {
  return Fault{Fault::Kind::Write, std::strerror(errno), 0};
}

std::string& thread_buffer() {
  thread_local std::string buffer;
  return buffer;
}

// Streams a file's contents to a descriptor in chunks; keeps the first failure.
class FileSink : public Sink {
 public:
  // The buffer is the thread's own, kept from file to file, so it is allocated and
  // faulted in once per thread rather than grown again for every file.
  FileSink(int fd, const InputRelease& release) : Sink(CHUNK_SIZE), fd_(fd), release_(release) {
    out().swap(thread_buffer());
    out().clear();
  }
  ~FileSink() override { out().swap(thread_buffer()); }
  const std::optional<Fault>& failure() const { return failure_; }
  void release(Bytes done) override {
    if (release_) release_(done);
  }

 protected:
  void deliver(std::string_view bytes) override {
    if (failure_) return;
    if (auto reason = write_all(fd_, bytes)) failure_ = Fault{Fault::Kind::Write, *reason, 0};
  }

 private:
  int fd_;
  const InputRelease& release_;
  std::optional<Fault> failure_;
};

// One file of the tree, written in one or more parts, maybe by several threads at
// once: the first part goes straight into the file, each later one into an unnamed
// spill file beside it, and whoever finishes the last part appends the spills in order.
class OutputFile {
 public:
  OutputFile(std::string path, std::vector<Part> parts)
      : path_(std::move(path)), parts_(std::move(parts)), outputs_(parts_.size()), parts_left_(parts_.size()) {}

  const std::vector<Part>& parts() const { return parts_; }

  std::optional<Fault> write_part(size_t index, const InputRelease& release) {
    UniqueFd fd(index == 0 ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open_spill());
    if (!fd.valid()) return write_fault();
    if (auto fault = produce_into(fd.get(), parts_[index], release)) return fault;
    std::lock_guard lock(mutex_);
    outputs_[index] = std::move(fd);
    if (--parts_left_ != 0) return std::nullopt;
    return assemble();
  }

 private:
  static std::optional<Fault> produce_into(int fd, const Part& part, const InputRelease& release) {
    FileSink sink(fd, release);
    if (part.produce) {
      if (auto fault = part.produce(sink)) return fault;
    }
    sink.flush();
    return sink.failure();
  }

  // An unnamed file in the same directory, so appending it stays on one file system.
  int open_spill() const {
    const std::string directory = path_.substr(0, path_.rfind('/'));
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = directory + "/.tessel-part-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
  }

  std::optional<Fault> assemble() {
    for (size_t i = 1; i < outputs_.size(); ++i) {
      const Part& part = parts_[i];
      std::optional<uint64_t> from = part.keep_from ? part.keep_from() : 0;
      if (from) {
        if (auto reason = append_file(outputs_[0].get(), outputs_[i].get(), *from)) {
          return Fault{Fault::Kind::Write, *reason, 0};
        }
      }
      outputs_[i] = UniqueFd();
    }
    if (::close(outputs_[0].release()) != 0) return write_fault();
    return std::nullopt;
  }

  std::string path_;
  std::vector<Part> parts_;
  std::vector<UniqueFd> outputs_;
  size_t parts_left_;
  std::mutex mutex_;
};

struct PartJob {
  OutputFile* file;
  size_t index;
  Bytes source() const { return file->parts()[index].source; }
};

// The parts a file is written in: a large file that can be split gets one per thread,
// each of at least `min_part_bytes` input bytes.
std::vector<Part> file_parts(const Node& node, unsigned threads, uint64_t min_part_bytes) {
  const uint64_t size = node.source.size();
  const uint64_t count = std::min<uint64_t>(threads, size / std::max<uint64_t>(min_part_bytes, 1));
  if (node.split && count > 1) return node.split(static_cast<size_t>(count));
  return {Part{node.source, node.produce, {}}};
}

struct PlannedFile {
  std::string path;
  const Node* node;
};

// Creates every directory depth-first and lists the files to write.
std::optional<Fault> plan_directories(const std::string& directory, const Node& node, std::vector<PlannedFile>& files) {
  for (const Node& child : node.children) {
    std::string path = directory + "/" + disk_name(child.name);
    if (child.children.empty()) {
      files.push_back(PlannedFile{std::move(path), &child});
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0) return write_fault();
    if (auto fault = plan_directories(path, child, files)) return fault;
  }
  return std::nullopt;
}

// A pool working through the parts, largest first; the first fault stops the rest.
class PartPool {
 public:
  PartPool(const std::vector<PartJob>& jobs, const WriteOptions& options) : jobs_(jobs), options_(options) {
    for (const PartJob& job : jobs_) total_ += job.source().size();
  }

  std::optional<Fault> run(unsigned thread_count) {
    thread_count_ = thread_count;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { work(); });
    report_progress_until_done();
    for (std::thread& thread : threads) thread.join();
    return fault_;
  }

 private:
  bool stopping() {
    if (failed_.load()) return true;
    if (!options_.stop || !options_.stop()) return false;
    record(Fault{Fault::Kind::Write, std::string(WRITE_STOPPED_TEXT), 0});
    return true;
  }

  void record(Fault fault) {
    std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::move(fault);
    failed_ = true;
  }

  void work() {
    for (;;) {
      size_t index = next_.fetch_add(1);
      if (index >= jobs_.size() || stopping()) break;
      const PartJob& job = jobs_[index];
      const uint64_t size = job.source().size();
      // Input let go of while producing counts as done, so progress moves inside large parts.
      uint64_t counted = 0;
      const InputRelease release = [this, size, &counted](Bytes done) {
        if (options_.release) options_.release(done);
        const uint64_t more = std::min<uint64_t>(done.size(), size - counted);
        counted += more;
        done_ += more;
      };
      if (auto fault = job.file->write_part(job.index, release)) record(std::move(*fault));
      if (options_.release && size != 0) options_.release(job.source());
      done_ += size - counted;
    }
    std::lock_guard lock(mutex_);
    ++finished_threads_;
    finished_.notify_all();
  }

  void report_progress_until_done() {
    std::unique_lock lock(mutex_);
    while (finished_threads_ < thread_count_) {
      finished_.wait_for(lock, std::chrono::milliseconds(200));
      if (options_.on_progress) options_.on_progress(done_.load(), total_);
    }
  }

 private:
  const std::vector<PartJob>& jobs_;
  const WriteOptions& options_;
  uint64_t total_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  size_t finished_threads_ = 0;
  size_t thread_count_ = 0;
  std::optional<Fault> fault_;
};

unsigned wanted_threads(const WriteOptions& options) {
  return options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::optional<Fault> write_tree(const std::string& directory, const Node& root, const WriteOptions& options) {
  std::vector<PlannedFile> planned;
  if (auto fault = plan_directories(directory, root, planned)) return fault;
  const unsigned threads = wanted_threads(options);
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<PartJob> jobs;
  for (PlannedFile& file : planned) {
    files.push_back(std::make_unique<OutputFile>(std::move(file.path),
                                                 file_parts(*file.node, threads, options.min_part_bytes)));
    for (size_t i = 0; i < files.back()->parts().size(); ++i) jobs.push_back(PartJob{files.back().get(), i});
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const PartJob& a, const PartJob& b) { return a.source().size() > b.source().size(); });
  PartPool pool(jobs, options);
  return pool.run(static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 1, threads)));
}

}  // namespace tessel
