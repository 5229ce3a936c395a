/*
 * Streams bytes to a file through four fixed buffers passed by index between the caller and one
 * writer thread. The caller fills the current buffer in put(); when it is full, submit() queues
 * its index in full_ and waits for a free index. run() takes the oldest queued index, writes it
 * outside the lock and returns it to free_. settle() waits until all but the current buffer are
 * free.
 */
#include "splice/write_behind.h"

#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace {

// Four buffers: one being filled, up to three written or waiting.
constexpr size_t kBufferCount = 4;
constexpr size_t kBufferSize = size_t{512} * 1024;

}  // namespace

WriteBehind::WriteBehind(platform::OutputFile& file) : file_(file) {
  buffers_.resize(kBufferCount);
  for (size_t i = 0; i < kBufferCount; ++i) {
    buffers_[i].bytes.reset(new char[kBufferSize]);
    // The first current buffer, index 0, belongs to the caller, so only indices 1 to 3 start in
    // free_.
    if (i != current_) {
      free_.push_back(i);
    }
  }
  full_.reserve(kBufferCount);
  try {
    thread_ = std::thread(&WriteBehind::run, this);
  } catch (const std::system_error&) {
    // No second thread: submit() writes each buffer itself.
  }
}

WriteBehind::~WriteBehind() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so run() cannot miss it between testing its predicate and waiting.
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

void WriteBehind::put(const char* data, size_t size) {
  while (size > 0) {
    Buffer& buffer = buffers_[current_];
    size_t room = kBufferSize - buffer.used;
    // Example: 524289 bytes into an empty buffer copy 524288, submit, then one byte into the next
    // buffer.
    size_t part = size < room ? size : room;
    std::memcpy(buffer.bytes.get() + buffer.used, data, part);
    buffer.used += part;
    data += part;
    size -= part;
    if (buffer.used == kBufferSize) {
      submit();
    }
  }
}

bool WriteBehind::settle() {
  if (buffers_[current_].used > 0) {
    submit();
  }
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every buffer but the current one is free once all are written.
    changed_.wait(lock, [this] { return free_.size() == buffers_.size() - 1; });
  }
  return ok();
}

void WriteBehind::submit() {
  if (!thread_.joinable()) {
    writeOut(buffers_[current_]);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  full_.push_back(current_);
  changed_.notify_all();
  // With three buffers queued, the caller blocks here until the writer frees one.
  changed_.wait(lock, [this] { return !free_.empty(); });
  current_ = free_.back();
  free_.pop_back();
}

void WriteBehind::writeOut(Buffer& buffer) {
  // After a failure, buffers are emptied unwritten, so no later bytes land past the failed write.
  if (ok()) {
    platform::Status status = file_.write(buffer.bytes.get(), buffer.used);
    if (!status.ok()) {
      // Kept by the thread that wrote; read once failed_ is seen.
      status_ = status;
      failed_.store(true, std::memory_order_release);
    }
  }
  buffer.used = 0;
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !full_.empty(); });
    // Queued buffers are all written before stopping, so join() waits for them.
    if (full_.empty()) {
      return;  // stopping, and nothing left
    }
    size_t index = full_.front();
    full_.erase(full_.begin());
    // Unlocked so the caller can go on filling and submitting during the write.
    lock.unlock();
    writeOut(buffers_[index]);
    lock.lock();
    free_.push_back(index);
    changed_.notify_all();
  }
}
