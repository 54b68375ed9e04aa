#include "writer/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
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
  explicit FileSink(int fd) : Sink(CHUNK_SIZE), fd_(fd) {
    out().swap(thread_buffer());
    out().clear();
  }
  ~FileSink() override { out().swap(thread_buffer()); }
  const std::optional<Fault>& failure() const { return failure_; }

 protected:
  void deliver(std::string_view bytes) override {
    if (failure_) return;
    if (auto reason = write_all(fd_, bytes)) failure_ = Fault{Fault::Kind::Write, *reason, 0};
  }

 private:
  int fd_;
  std::optional<Fault> failure_;
};

struct FileJob {
  std::string path;
  const Node* node;
};

std::optional<Fault> write_file(const FileJob& job) {
  int fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return write_fault();
  FileSink sink(fd);
  std::optional<Fault> fault;
  if (job.node->produce) fault = job.node->produce(sink);
  if (!fault) sink.flush();
  if (!fault) fault = sink.failure();
  if (::close(fd) != 0 && !fault) fault = write_fault();
  return fault;
}

// Creates every directory depth-first and lists the files to write.
std::optional<Fault> plan_directories(const std::string& directory, const Node& node, std::vector<FileJob>& jobs) {
  for (const Node& child : node.children) {
    std::string path = directory + "/" + disk_name(child.name);
    if (child.children.empty()) {
      jobs.push_back(FileJob{std::move(path), &child});
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0) return write_fault();
    if (auto fault = plan_directories(path, child, jobs)) return fault;
  }
  return std::nullopt;
}

// A pool working through the jobs, largest first; the first fault stops the rest.
class FilePool {
 public:
  FilePool(const std::vector<FileJob>& jobs, const WriteOptions& options) : jobs_(jobs), options_(options) {
    for (const FileJob& job : jobs_) total_ += job.node->source.size();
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
      const FileJob& job = jobs_[index];
      if (auto fault = write_file(job)) record(std::move(*fault));
      if (options_.release && !job.node->source.empty()) options_.release(job.node->source);
      done_ += job.node->source.size();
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
  const std::vector<FileJob>& jobs_;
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

unsigned thread_count(const WriteOptions& options, size_t jobs) {
  unsigned wanted = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<size_t>(jobs, 1, wanted));
}

}  // namespace

std::optional<Fault> write_tree(const std::string& directory, const Node& root, const WriteOptions& options) {
  std::vector<FileJob> jobs;
  if (auto fault = plan_directories(directory, root, jobs)) return fault;
  std::stable_sort(jobs.begin(), jobs.end(), [](const FileJob& a, const FileJob& b) {
    return a.node->source.size() > b.node->source.size();
  });
  FilePool pool(jobs, options);
  return pool.run(thread_count(options, jobs.size()));
}

}  // namespace tessel
