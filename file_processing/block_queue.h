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

// A consumer that finds the queue empty sleeps until `wakeAt` blocks are there (or the last
// one, or the queue stops), then takes them one after the other: a stage faster than the one
// before it is woken once for that many blocks, and on a shared machine a wake-up costs more
// processor time than a small block's work. Every stage cannot wait at once while more blocks
// go round than stages x (wakeAt - 1): some queue then holds wakeAt.
template <typename Block> class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity, std::size_t wakeAt = 1)
        : capacity_(capacity), wakeAt_(wakeAt) {}

    // False once the queue was stopped; the block then stays with the caller. `last`: no
    // block comes after this one.
    bool Push(Block* block, bool last = false) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_ && blocks_.size() >= capacity_) {
            ++producers_;
            changed_.wait(lock, [this] { return stopped_ || blocks_.size() < capacity_; });
            --producers_;
        }
        if (stopped_) {
            return false;
        }
        blocks_.push_back(block);
        ended_ = ended_ || last;
        if (consumers_ > 0 && (blocks_.size() >= wakeAt_ || ended_)) {
            changed_.notify_all();
        }
        return true;
    }

    // The oldest block; null once the queue was stopped.
    Block* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_ && blocks_.empty()) {
            ++consumers_;
            changed_.wait(lock, [this] {
                return stopped_ || blocks_.size() >= wakeAt_ || (ended_ && !blocks_.empty());
            });
            --consumers_;
        }
        if (stopped_) {
            return nullptr;
        }
        Block* block = blocks_.front();
        blocks_.pop_front();
        if (producers_ > 0) {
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
    std::size_t             wakeAt_;
    // Stages waiting on changed_ (only they need waking): for room, for blocks.
    std::size_t producers_ = 0;
    std::size_t consumers_ = 0;
    bool        ended_     = false; // the last block was pushed
    bool        stopped_   = false;
};

} // namespace trevo::file_processing

#endif
