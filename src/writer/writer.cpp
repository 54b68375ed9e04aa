#include "writer/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <new>
#include <exception>
#include <unistd.h>
#include <vector>

#include "base/file_io.hpp"
#include "base/overloaded.hpp"

namespace tessel {
namespace {

constexpr size_t CHUNK_SIZE = 1 << 20;

// What keeps a file from being written: an exception of the producer becomes an error
// like any other, so the write stops and cleans up instead of ending the program.
Error caught_error() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return failure("Out of memory");
  } catch (const std::exception& exception) {
    return failure(exception.what());
  } catch (...) {
    return failure("Unknown failure");
  }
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
  Result<> outcome() const {
    if (failure_) return *failure_;
    return {};
  }
  void release(Bytes done) override {
    if (release_) release_(done);
  }

 protected:
  void deliver(std::string_view bytes) override {
    if (failure_) return;
    Result<> written = write_all(fd_, bytes);
    if (!written.ok()) failure_ = written.error();
  }

 private:
  int fd_;
  const InputRelease& release_;
  std::optional<Error> failure_;
};

// One file of the tree, written in one or more parts, maybe by several threads at
// once: the first part goes straight into the file, each later one into an unnamed
// spill file beside it, and whoever finishes the last part appends the spills in order.
class OutputFile {
 public:
  OutputFile(std::string path, std::vector<Part> parts)
      : path_(std::move(path)), parts_(std::move(parts)), outputs_(parts_.size()), parts_left_(parts_.size()) {}

  const std::vector<Part>& parts() const { return parts_; }

  Result<> write_part(size_t index, const InputRelease& release) {
    UniqueFd fd(index == 0 ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open_spill());
    if (!fd.valid()) return system_error();
    Result<> produced = produce_into(fd.get(), parts_[index], release);
    if (!produced.ok()) return produced;
    std::lock_guard lock(mutex_);
    outputs_[index] = std::move(fd);
    if (--parts_left_ != 0) return {};
    return assemble();
  }

 private:
  static Result<> produce_into(int fd, const Part& part, const InputRelease& release) {
    FileSink sink(fd, release);
    if (part.produce) {
      Result<> produced = part.produce(sink);
      if (!produced.ok()) return produced;
    }
    sink.flush();
    return sink.outcome();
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

  Result<> assemble() {
    for (size_t i = 1; i < outputs_.size(); ++i) {
      const Part& part = parts_[i];
      std::optional<uint64_t> from = part.keep_from ? part.keep_from() : 0;
      if (from) {
        Result<> appended = append_file(outputs_[0].get(), outputs_[i].get(), *from);
        if (!appended.ok()) return appended;
      }
      outputs_[i] = UniqueFd();
    }
    if (::close(outputs_[0].release()) != 0) return system_error();
    return {};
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
  // Work per input byte of the part.
  uint64_t weight;
  Bytes source() const { return file->parts()[index].source; }
  uint64_t work() const { return source().size() * weight; }
};

// The parts a file is written in: a large file that can be split gets one per thread,
// each of at least `min_part_bytes` input bytes.
std::vector<Part> file_parts(const FileEntry& file, unsigned threads, uint64_t min_part_bytes) {
  const uint64_t size = file.source.size();
  const uint64_t count = std::min<uint64_t>(threads, size / std::max<uint64_t>(min_part_bytes, 1));
  if (file.split && count > 1) return file.split(static_cast<size_t>(count));
  return {Part{file.source, file.produce, {}}};
}

struct PlannedFile {
  std::string path;
  const FileEntry* file;
};

struct PlannedDirectory {
  std::string path;
  const LazyChildren* children;
};

// Creates every directory and link depth-first and lists the files to write and the
// directories whose children are planned only when they are written.
Result<> plan_directories(const std::string& directory, const std::vector<Node>& children,
                          std::vector<PlannedFile>& files, std::vector<PlannedDirectory>& lazy_directories) {
  for (const Node& child : children) {
    std::string path = directory + "/" + disk_name(child.name);
    Result<> planned = std::visit(
        Overloaded{[&](const FileEntry& file) -> Result<> {
                     files.push_back(PlannedFile{std::move(path), &file});
                     return {};
                   },
                   [&](const Directory& inner) -> Result<> {
                     if (::mkdir(path.c_str(), 0755) != 0) return system_error();
                     return plan_directories(path, inner.children, files, lazy_directories);
                   },
                   [&](const LazyDirectory& lazy) -> Result<> {
                     if (::mkdir(path.c_str(), 0755) != 0) return system_error();
                     lazy_directories.push_back(PlannedDirectory{std::move(path), lazy.children.get()});
                     return {};
                   },
                   [&](const Link& link) -> Result<> {
                     if (::symlink(link.target.c_str(), path.c_str()) != 0) return system_error();
                     return {};
                   }},
        child.kind);
    if (!planned.ok()) return planned;
  }
  return {};
}

// Threads that take numbered items in turn while the calling thread reports progress;
// the first error (or a stop) leaves the items not yet taken. One thread with no progress
// to report is the caller itself: a directory's small files are each written this way on
// the pool's own threads, and a thread started for every one of thousands of files would
// leave its allocations behind in a heap of its own.
class ItemPool {
 public:
  using Work = std::function<void(size_t index)>;

  ItemPool(const WriteOptions& options, uint64_t work_planned, uint64_t files_planned = 0)
      : options_(options), work_planned_(work_planned), files_planned_(files_planned) {}

  Result<> run(size_t item_count, unsigned thread_count, const Work& each) {
    if (thread_count == 1 && !options_.on_progress) {
      work(item_count, each);
      return outcome();
    }
    std::vector<std::thread> threads;
    try {
      for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([&] { work(item_count, each); });
    } catch (...) {
      record(caught_error());
    }
    report_progress_until(threads.size());
    for (std::thread& thread : threads) thread.join();
    return outcome();
  }

  void record(Error error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    failed_ = true;
  }

  void record_outcome(const Result<>& outcome) {
    if (!outcome.ok()) record(outcome.error());
  }

  void count_done(uint64_t work, uint64_t input) {
    work_done_ += work;
    input_done_ += input;
  }
  void count_file_done() { ++files_done_; }

  // `work_within` and `input_within` were done on an item that is not counted yet.
  void report_progress(uint64_t work_within = 0, uint64_t input_within = 0) const {
    if (!options_.on_progress) return;
    options_.on_progress(WriteProgress{std::min(work_done_.load() + work_within, work_planned_), work_planned_,
                                       input_done_.load() + input_within, files_done_.load(), files_planned_});
  }

 private:
  bool stopping() {
    if (failed_.load()) return true;
    if (!options_.stop || !options_.stop()) return false;
    record(failure(std::string(WRITE_STOPPED_TEXT)));
    return true;
  }

  void work(size_t item_count, const Work& each) {
    for (;;) {
      const size_t index = next_.fetch_add(1);
      if (index >= item_count || stopping()) break;
      each(index);
    }
    std::lock_guard lock(mutex_);
    ++finished_threads_;
    finished_.notify_all();
  }

  void report_progress_until(size_t thread_count) {
    std::unique_lock lock(mutex_);
    while (finished_threads_ < thread_count) {
      finished_.wait_for(lock, std::chrono::milliseconds(200));
      report_progress();
    }
  }

  Result<> outcome() {
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    return {};
  }

  const WriteOptions& options_;
  const uint64_t work_planned_;
  const uint64_t files_planned_;
  std::atomic<size_t> next_{0};
  std::atomic<uint64_t> work_done_{0};
  std::atomic<uint64_t> input_done_{0};
  std::atomic<uint64_t> files_done_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  size_t finished_threads_ = 0;
  std::optional<Error> error_;
};

Result<> write_part(const PartJob& job, const InputRelease& release) {
  try {
    return job.file->write_part(job.index, release);
  } catch (...) {
    return caught_error();
  }
}

// Writes every part on the pool, in the order given: `write_files` puts the largest first.
Result<> write_parts(const std::vector<PartJob>& jobs, const WriteOptions& options, unsigned thread_count) {
  uint64_t work = 0;
  for (const PartJob& job : jobs) work += job.work();
  ItemPool pool(options, work);
  Result<> written = pool.run(jobs.size(), thread_count, [&](size_t index) {
    const PartJob& job = jobs[index];
    const uint64_t size = job.source().size();
    // Input let go of while producing counts as done, so progress moves inside large parts.
    uint64_t counted = 0;
    const InputRelease release = [&](Bytes done) {
      if (options.release) options.release(done);
      const uint64_t more = std::min<uint64_t>(done.size(), size - counted);
      counted += more;
      pool.count_done(more * job.weight, more);
    };
    pool.record_outcome(write_part(job, release));
    if (options.release && size != 0) options.release(job.source());
    pool.count_done((size - counted) * job.weight, size - counted);
  });
  if (written.ok()) pool.report_progress();
  return written;
}

unsigned wanted_threads(const WriteOptions& options) {
  return options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

Result<> write_files(std::vector<PlannedFile> planned, const WriteOptions& options);
Result<> write_lazy_directories(const std::vector<PlannedDirectory>& directories, const WriteOptions& options);

// The directories are made first, then the files' parts are written on the pool, then
// the directories planned on demand.
Result<> write_all_files(const std::string& directory, const std::vector<Node>& children,
                         const WriteOptions& options) {
  std::vector<PlannedFile> planned;
  std::vector<PlannedDirectory> lazy_directories;
  Result<> made = plan_directories(directory, children, planned, lazy_directories);
  if (!made.ok()) return made;
  Result<> written = write_files(std::move(planned), options);
  if (!written.ok() || lazy_directories.empty()) return written;
  return write_lazy_directories(lazy_directories, options);
}

Result<> write_files(std::vector<PlannedFile> planned, const WriteOptions& options) {
  const unsigned threads = wanted_threads(options);
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<PartJob> jobs;
  for (PlannedFile& file : planned) {
    files.push_back(std::make_unique<OutputFile>(std::move(file.path),
                                                 file_parts(*file.file, threads, options.min_part_bytes)));
    const uint64_t weight = file.file->split ? LISTING_WORK_WEIGHT : 1;
    for (size_t i = 0; i < files.back()->parts().size(); ++i) jobs.push_back(PartJob{files.back().get(), i, weight});
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const PartJob& a, const PartJob& b) { return a.work() > b.work(); });
  return write_parts(jobs, options, static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 1, threads)));
}

constexpr uint64_t LARGE_INPUT_BYTES = uint64_t{32} << 20;

Result<> write_directory(const PlannedDirectory& directory, const WriteOptions& options) {
  try {
    PlannedChildren planned = directory.children->plan();
    return write_all_files(directory.path, planned.children, options);
  } catch (...) {
    return caught_error();
  }
}

// Writes directories planned on demand, each planned only when it is written and let go
// of right after, so at most one per thread is held at a time. Small ones are written
// side by side, one thread each; large ones afterwards on all threads, one at a time.
Result<> write_lazy_directories(const std::vector<PlannedDirectory>& directories, const WriteOptions& options) {
  uint64_t total = 0;
  for (const PlannedDirectory& directory : directories) total += directory.children->input_size;
  ItemPool pool(options, total, directories.size());
  const auto count_done = [&pool](const PlannedDirectory& directory) {
    pool.count_done(directory.children->input_size, directory.children->input_size);
    pool.count_file_done();
  };
  WriteOptions single = options;
  single.threads = 1;
  single.on_progress = nullptr;
  std::mutex large_mutex;
  std::vector<const PlannedDirectory*> large;
  const unsigned threads = static_cast<unsigned>(std::clamp<size_t>(directories.size(), 1, wanted_threads(options)));
  Result<> small = pool.run(directories.size(), threads, [&](size_t index) {
    const PlannedDirectory& directory = directories[index];
    if (directory.children->input_size >= LARGE_INPUT_BYTES) {
      std::lock_guard lock(large_mutex);
      large.push_back(&directory);
      return;
    }
    pool.record_outcome(write_directory(directory, single));
    count_done(directory);
  });
  if (!small.ok()) return small;
  for (const PlannedDirectory* directory : large) {
    // A large file is written on all threads; its own progress moves the line within it.
    WriteOptions whole = options;
    if (options.on_progress) {
      whole.on_progress = [&pool, size = directory->children->input_size](const WriteProgress& inner) {
        if (inner.work_planned == 0) return;
        const double share = static_cast<double>(inner.work_done) / static_cast<double>(inner.work_planned);
        const auto within = static_cast<uint64_t>(share * static_cast<double>(size));
        pool.report_progress(within, within);
      };
    }
    Result<> written = write_directory(*directory, whole);
    if (!written.ok()) return written;
    count_done(*directory);
    pool.report_progress();
  }
  if (large.empty()) pool.report_progress();
  return {};
}

}  // namespace

Result<> write_tree(const std::string& directory, const Node& root, const WriteOptions& options) {
  const auto not_a_directory = [&root] { return failure("'" + root.name + "' is not a directory"); };
  try {
    return std::visit(
        Overloaded{[&](const FileEntry&) -> Result<> { return not_a_directory(); },
                   [&](const Directory& top) { return write_all_files(directory, top.children, options); },
                   [&](const LazyDirectory& top) {
                     return write_lazy_directories({PlannedDirectory{directory, top.children.get()}}, options);
                   },
                   [&](const Link&) -> Result<> { return not_a_directory(); }},
        root.kind);
  } catch (...) {
    return caught_error();
  }
}

}  // namespace tessel
