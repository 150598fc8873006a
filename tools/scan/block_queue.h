#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Hands blocks from one producer thread to one consumer thread, in order, at most `depth`
// ahead; spent blocks go back to the producer so that their memory is used again.
template <typename Block> class BlockQueue {
  public:
    explicit BlockQueue(size_t depth) : depth_(depth) {}

    // Waits for room; false once the consumer has stopped.
    bool Push(Block&& block)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return ready_.size() < depth_ || stopped_; });
        if (stopped_) {
            return false;
        }
        ready_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }

    // Blocks pushed and not yet taken.
    size_t Ready()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return ready_.size();
    }

    // The producer has no more.
    void Close()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // Waits for the next block; false once the producer has closed and all are taken, or once
    // the consumer has stopped.
    bool Pop(Block& block)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return !ready_.empty() || closed_ || stopped_; });
        if (ready_.empty() || stopped_) {
            return false;
        }
        block = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return true;
    }

    // The consumer wants no more: a waiting producer returns, and so does a waiting Pop.
    void Stop()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    void Recycle(Block&& spent)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        spare_.push_back(std::move(spent));
    }

    // A recycled block, or an empty one.
    Block Spare()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (spare_.empty()) {
            return Block{};
        }
        Block block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }

  private:
    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> ready_;
    std::vector<Block> spare_;
    bool closed_ = false;
    bool stopped_ = false;
};
