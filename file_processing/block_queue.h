// A bounded queue of blocks between two stages of the file path, each on its own thread: the
// producer waits while the queue is full, the consumer while it is empty. Blocks are owned
// elsewhere (a fixed pool), so nothing is allocated while the file runs.
#ifndef TREVO_FILE_PROCESSING_BLOCK_QUEUE_H
#define TREVO_FILE_PROCESSING_BLOCK_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace trevo::file_processing {

template <typename Block> class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity) : capacity_(capacity) {}

    // False once the queue was stopped; the block then stays with the caller.
    bool Push(Block* block) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [this] { return stopped_ || blocks_.size() < capacity_; });
        --waiting_;
        if (stopped_) {
            return false;
        }
        blocks_.push_back(block);
        if (waiting_ > 0) {
            changed_.notify_all();
        }
        return true;
    }

    // The oldest block; null once the queue was stopped.
    Block* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [this] { return stopped_ || !blocks_.empty(); });
        --waiting_;
        if (stopped_) {
            return nullptr;
        }
        Block* block = blocks_.front();
        blocks_.pop_front();
        if (waiting_ > 0) {
            changed_.notify_all();
        }
        return block;
    }

    // Wakes every waiting stage, for good: a stage failed or the run ended.
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex              mutex_;
    std::condition_variable changed_;
    std::deque<Block*>      blocks_;
    std::size_t             capacity_;
    std::size_t             waiting_ = 0; // stages waiting on changed_: only they need waking
    bool                    stopped_ = false;
};

} // namespace trevo::file_processing

#endif
