// A bounded first-in first-out queue of samples that, when full, drops its
// oldest samples to make room for new ones: a capture queue that a slow
// reader can fall behind without ever losing the newest audio.
//
//   SampleRing ring(48000 * 30);
//   ring.Push(period);         // O(period), never more than the limit held
//   ring.Pop(dst);             // oldest first
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace tarvo {

class SampleRing {
 public:
  explicit SampleRing(std::size_t limit) : limit_(limit) {}

  std::size_t Size() const { return size_; }
  std::size_t Limit() const { return limit_; }

  void Push(float v) {
    if (limit_ == 0) return;
    if (size_ == buffer_.size()) Grow();
    if (size_ == buffer_.size()) {  // full at the limit: drop the oldest
      buffer_[head_] = v;
      head_ = Next(head_);
      return;
    }
    buffer_[Index(size_)] = v;
    ++size_;
  }

  // Moves the oldest min(dst.size(), Size()) samples to dst; returns how many.
  std::size_t Pop(std::span<float> dst) {
    const std::size_t n = std::min(dst.size(), size_);
    const std::size_t first = std::min(n, buffer_.size() - head_);
    std::copy_n(buffer_.data() + head_, first, dst.data());
    std::copy_n(buffer_.data(), n - first, dst.data() + first);
    head_ = buffer_.empty() ? 0 : (head_ + n) % buffer_.size();
    size_ -= n;
    return n;
  }

 private:
  std::size_t Next(std::size_t i) const { return i + 1 == buffer_.size() ? 0 : i + 1; }
  std::size_t Index(std::size_t offset) const {
    const std::size_t i = head_ + offset;
    return i >= buffer_.size() ? i - buffer_.size() : i;
  }
  // Doubles the storage up to the limit, so a short capture stays small;
  // a move happens only on growth.
  void Grow() {
    const std::size_t want = std::min(limit_, std::max<std::size_t>(4096, buffer_.size() * 2));
    if (want <= buffer_.size()) return;
    std::vector<float> bigger(want);
    const std::size_t first = std::min(size_, buffer_.size() - head_);
    std::copy_n(buffer_.data() + head_, first, bigger.data());
    std::copy_n(buffer_.data(), size_ - first, bigger.data() + first);
    buffer_ = std::move(bigger);
    head_ = 0;
  }

  std::size_t limit_;
  std::vector<float> buffer_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tarvo
