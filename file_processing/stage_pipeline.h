// The stages of the file path on their own threads: each block goes through every stage in
// order, each stage takes the blocks in order, and bounded queues between them let the
// wall time approach the slowest stage rather than the sum. With one thread (or when no
// thread can be started) the same stages run one block at a time on the caller's thread,
// with the same results: every stage's state stays with its one thread.
#ifndef TREVO_FILE_PROCESSING_STAGE_PIPELINE_H
#define TREVO_FILE_PROCESSING_STAGE_PIPELINE_H

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_processing/block_queue.h"

namespace trevo::file_processing {

// Whether the stages run on threads: TREVO_THREADS=1 keeps them on one.
inline bool StagesOnThreads() {
    const char* threads = std::getenv("TREVO_THREADS");
    return threads == nullptr || std::string(threads) != "1";
}

enum class StageResult { Next, Last, Failed }; // Last: the block is the file's last

template <typename Block> class StagePipeline {
public:
    // A stage works on a block; it says Last for the last block (the first stage decides,
    // the others pass it on) and Failed, with `error` set, to end the run.
    using Stage = std::function<StageResult(Block&, std::string* error)>;

    // `wakeAt`: blocks a stage that ran out waits for (BlockQueue), 1 or 2; 2 halves the
    // wake-ups where a stage waits on a slower one, and delays each block by one more.
    explicit StagePipeline(std::vector<Stage> stages, std::size_t wakeAt = 1)
        : stages_(std::move(stages)), wakeAt_(wakeAt < kMostWakeAt ? wakeAt : kMostWakeAt) {}

    // True when every block went through every stage; else the first failure's error.
    bool Run(bool threads, std::string* error) {
        if (threads && stages_.size() > 1 && RunOnThreads()) {
            *error = error_;
            return !failed_;
        }
        Block block;
        for (;;) {
            bool last = false;
            for (const Stage& stage : stages_) {
                const StageResult result = stage(block, error);
                if (result == StageResult::Failed) {
                    return false;
                }
                last = last || result == StageResult::Last;
            }
            if (last) {
                return true;
            }
        }
    }

private:
    // A block for every stage and two waiting: enough to keep the slowest stage busy, while
    // the memory in flight stays small (each block holds every stage's buffers).
    static constexpr std::size_t kSpareBlocks = 2;
    // More than stages x (wakeAt - 1) blocks must go round (BlockQueue): with stages + 2 of
    // them, at most 2.
    static constexpr std::size_t kMostWakeAt = 2;

    void Fail(const std::string& error) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!failed_) {
            failed_ = true;
            error_  = error;
        }
    }

    void StopAll() {
        for (auto& queue : queues_) {
            queue->Stop();
        }
    }

    // Stage `index` between queues `index` (in) and `index + 1` (out; the last one feeds the
    // first stage again with used blocks).
    void Work(std::size_t index) {
        BlockQueue<Block>& in  = *queues_[index];
        BlockQueue<Block>& out = *queues_[(index + 1) % queues_.size()];
        for (;;) {
            Block* block = in.Pop();
            if (block == nullptr) {
                return;
            }
            std::string       error;
            const StageResult result = stages_[index](*block, &error);
            if (result == StageResult::Failed) {
                Fail(error);
                StopAll();
                return;
            }
            if (index + 1 == stages_.size() && result == StageResult::Last) {
                StopAll(); // every block has passed every stage
                return;
            }
            if (!out.Push(block, result == StageResult::Last)) {
                return;
            }
            if (index == 0 && result == StageResult::Last) {
                return; // nothing more to read
            }
        }
    }

    // False when no thread could be started (nothing ran then, and nothing failed).
    bool RunOnThreads() {
        const std::size_t count = stages_.size();
        const std::size_t total = count + kSpareBlocks;
        blocks_.resize(total);
        for (std::size_t i = 0; i < count; ++i) {
            queues_.push_back(std::make_unique<BlockQueue<Block>>(total, wakeAt_));
        }
        for (Block& block : blocks_) {
            queues_[0]->Push(&block);
        }
        std::vector<std::thread> threads;
        try {
            for (std::size_t i = 0; i < count; ++i) {
                threads.emplace_back(&StagePipeline::Work, this, i);
            }
        } catch (const std::system_error& failure) {
            Fail(std::string("cannot start a thread: ") + failure.what());
            StopAll();
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (threads.empty()) {
            failed_ = false; // nothing ran: the caller's thread runs the stages instead
            return false;
        }
        return true;
    }

    std::vector<Stage>                              stages_;
    std::size_t                                     wakeAt_;
    std::vector<Block>                              blocks_;
    std::vector<std::unique_ptr<BlockQueue<Block>>> queues_;
    std::mutex                                      errorMutex_;
    bool                                            failed_ = false;
    std::string                                     error_;
};

} // namespace trevo::file_processing

#endif
