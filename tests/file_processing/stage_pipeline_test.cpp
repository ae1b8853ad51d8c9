// The file path's stages on their threads: every block through every stage, each stage taking
// them in order, whether a stage that runs out is woken for each block or for two; and a
// failing stage ends the run with its error.
#include "file_processing/stage_pipeline.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trevo::file_processing {
namespace {

struct Block {
    int serial = -1;
};

struct Case {
    std::size_t stages;
    int         blocks;
    std::size_t wakeAt;
};

// Each stage's own record of the serials it saw (only its thread writes it).
struct Record {
    std::vector<std::vector<int>> seen;
    bool                          ok = false;
    std::string                   error;
};

// `failAt`: the serial at which the middle stage fails, or -1.
Record RunPipeline(const Case& test, bool threads, int failAt = -1) {
    Record run;
    run.seen.resize(test.stages);
    std::vector<StagePipeline<Block>::Stage> stages;
    int                                      next = 0;
    stages.emplace_back([&](Block& block, std::string*) {
        block.serial = next++;
        run.seen[0].push_back(block.serial);
        return block.serial + 1 == test.blocks ? StageResult::Last : StageResult::Next;
    });
    for (std::size_t index = 1; index < test.stages; ++index) {
        stages.emplace_back([&run, &test, index, failAt](Block& block, std::string* error) {
            if (index == test.stages / 2 && block.serial == failAt) {
                *error = "failed at " + std::to_string(block.serial);
                return StageResult::Failed;
            }
            run.seen[index].push_back(block.serial);
            return block.serial + 1 == test.blocks ? StageResult::Last : StageResult::Next;
        });
    }
    run.ok = StagePipeline<Block>(std::move(stages), test.wakeAt).Run(threads, &run.error);
    return run;
}

TEST(StagePipeline, EveryBlockThroughEveryStageInOrder) {
    const Case cases[] = {
        {2, 1, 1}, {2, 1, 2}, {2, 2, 2},   {3, 3, 2},   {3, 50, 1}, {3, 50, 2},
        {4, 5, 2}, {6, 7, 2}, {6, 200, 2}, {8, 101, 2}, {5, 64, 3}, // more than the pipeline
                                                                    // allows: taken as 2
    };
    for (const Case& test : cases) {
        for (const bool threads : {true, false}) {
            SCOPED_TRACE(std::to_string(test.stages) + " stages, " + std::to_string(test.blocks) +
                         " blocks, woken at " + std::to_string(test.wakeAt) +
                         (threads ? ", threads" : ", one thread"));
            const Record run = RunPipeline(test, threads);
            EXPECT_TRUE(run.ok) << run.error;
            std::vector<int> all;
            for (int serial = 0; serial < test.blocks; ++serial) {
                all.push_back(serial);
            }
            for (std::size_t stage = 0; stage < test.stages; ++stage) {
                EXPECT_EQ(run.seen[stage], all) << "stage " << stage;
            }
        }
    }
}

TEST(StagePipeline, AFailingStageEndsTheRunWithItsError) {
    const Case cases[] = {{3, 50, 1}, {3, 50, 2}, {6, 200, 2}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.stages) + " stages, woken at " +
                     std::to_string(test.wakeAt));
        const Record run = RunPipeline(test, true, 17);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, "failed at 17");
        // The stages after it never see the block it failed on.
        for (std::size_t stage = test.stages / 2; stage < test.stages; ++stage) {
            EXPECT_LE(run.seen[stage].size(), 17u) << "stage " << stage;
        }
    }
}

} // namespace
} // namespace trevo::file_processing
