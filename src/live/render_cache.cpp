#include "live/render_cache.hpp"

#include <optional>
#include <utility>

#include "input/scratch_file.hpp"

namespace tessel {
namespace {

constexpr size_t CHUNK_SIZE = size_t{1} << 20;

// Collects a file's contents in memory until they outgrow the limit, then moves them
// to a scratch file and streams the rest there. After every chunk it lets go of the
// input pages the producer has read, so a long rendering keeps few of them resident.
class RenderingSink : public Sink {
 public:
  RenderingSink(const CacheLimits& limits, std::function<void()> release_source)
      : Sink(CHUNK_SIZE), limits_(limits), release_source_(std::move(release_source)) {}

  RenderResult finish() {
    // Bytes still buffered in the base class reach deliver here, so failure_ and spill_ are final
    // only after this call.
    flush();
    if (failure_) return *failure_;
    if (!spill_.valid()) return std::make_shared<const Rendering>(std::move(text_));
    return std::make_shared<const Rendering>(std::move(spill_), spilled_);
  }

 protected:
  void deliver(std::string_view bytes) override {
    if (failure_) return;
    // The limit is inclusive: at the default 4 MiB, four deliveries of 1 MiB stay in memory and a
    // fifth moves them all to disk. Once spill_ is open it takes everything, which keeps the bytes
    // in order.
    if (!spill_.valid() && text_.size() + bytes.size() <= limits_.memory_file_limit) {
      text_.append(bytes);
    } else {
      spill(bytes);
    }
    release_source_();
  }

 private:
  void spill(std::string_view bytes) {
    if (!spill_.valid()) {
      Result<UniqueFd> file = unlinked_scratch_file(limits_.scratch_directory);
      if (!file.ok()) {
        failure_ = file.error();
        return;
      }
      spill_ = std::move(file).value();
      // Earlier text must be written before the new bytes. If this write fails, failure_ makes the
      // append below do nothing.
      append_to_spill(std::exchange(text_, {}));
    }
    append_to_spill(bytes);
  }

  void append_to_spill(std::string_view bytes) {
    if (failure_) return;
    Result<> written = write_all(spill_.get(), bytes);
    if (!written.ok()) {
      failure_ = written.error();
      return;
    }
    spilled_ += bytes.size();
  }

  const CacheLimits& limits_;
  std::function<void()> release_source_;
  std::string text_;
  UniqueFd spill_;
  uint64_t spilled_ = 0;
  std::optional<Error> failure_;
};

}  // namespace

std::shared_ptr<const Rendering> RenderCache::Shelf::find(uint64_t key) {
  auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  // Splicing keeps iterators valid, so by_key_ needs no update.
  recent_first_.splice(recent_first_.begin(), recent_first_, found->second);
  return found->second->second;
}

void RenderCache::Shelf::keep(uint64_t key, std::shared_ptr<const Rendering> rendering) {
  if (auto found = by_key_.find(key); found != by_key_.end()) drop(found->second);
  // A rendering bigger than the whole budget is not kept. One that passes fits alone, so the
  // eviction loop ends before reaching it.
  if (rendering->size() > budget_) return;
  used_ += rendering->size();
  recent_first_.emplace_front(key, std::move(rendering));
  by_key_[key] = recent_first_.begin();
  while (used_ > budget_) drop(std::prev(recent_first_.end()));
}

void RenderCache::Shelf::drop(std::list<Entry>::iterator entry) {
  used_ -= entry->second->size();
  // The key is read from the list node, so the map entry has to go before the node does.
  by_key_.erase(entry->first);
  recent_first_.erase(entry);
}

RenderCache::RenderCache(CacheLimits limits, std::function<void(Bytes)> release)
    : limits_(std::move(limits)),
      release_(std::move(release)),
      memory_(limits_.memory_budget),
      disk_(limits_.disk_budget) {}

RenderResult RenderCache::fetch(uint64_t key, const FileEntry& file) {
  std::unique_lock lock(mutex_);
  if (auto kept = memory_.find(key)) return kept;
  if (auto kept = disk_.find(key)) return kept;
  if (auto running = in_progress_.find(key); running != in_progress_.end()) {
    // Copied because render_once erases the map entry, possibly before this thread wakes.
    std::shared_future<RenderResult> result = running->second;
    lock.unlock();
    return result.get();
  }
  return render_once(key, file, lock);
}

Result<uint64_t> RenderCache::size(uint64_t key, const FileEntry& file) {
  {
    // Sizes outlast dropped renderings. The lock ends with this block because fetch takes the same
    // mutex.
    std::lock_guard lock(mutex_);
    if (auto known = sizes_.find(key); known != sizes_.end()) return known->second;
  }
  RenderResult result = fetch(key, file);
  if (!result.ok()) return result.error();
  return result.value()->size();
}

void RenderCache::forget_sizes(uint64_t first, uint64_t count) {
  std::lock_guard lock(mutex_);
  sizes_.erase(sizes_.lower_bound(first), sizes_.lower_bound(first + count));
}

// Renders `file` with the lock released; whoever asks for the same key meanwhile
// waits for this result, an exception included.
RenderResult RenderCache::render_once(uint64_t key, const FileEntry& file, std::unique_lock<std::mutex>& lock) {
  std::promise<RenderResult> promise;
  // Registered before unlocking, so no second thread can start the same key.
  in_progress_.emplace(key, promise.get_future().share());
  lock.unlock();
  std::optional<RenderResult> rendered;
  try {
    rendered = render(file);
  } catch (...) {
    lock.lock();
    in_progress_.erase(key);
    promise.set_exception(std::current_exception());
    throw;
  }
  lock.lock();
  const RenderResult& result = *rendered;
  if (result.ok()) {
    sizes_[key] = result.value()->size();
    shelf_for(*result.value()).keep(key, result.value());
  }
  in_progress_.erase(key);
  promise.set_value(result);
  return result;
}

RenderResult RenderCache::render(const FileEntry& file) const {
  // The whole source range is passed after a delivery, not just the part read. The callback may
  // run on several threads at once for different keys, as the mutex is not held.
  RenderingSink sink(limits_, [this, &file] {
    if (release_ && !file.source.empty()) release_(file.source);
  });
  if (file.produce) {
    Result<> produced = file.produce(sink);
    if (!produced.ok()) return produced.error();
  }
  return sink.finish();
}

RenderCache::Shelf& RenderCache::shelf_for(const Rendering& rendering) {
  return rendering.spilled() ? disk_ : memory_;
}

}  // namespace tessel
