// Blocks allocate nothing and take no lock, in any "Bypass" mode, filter, work mode or block
// size, with parameter changes between them. Its own executable: it counts allocations and
// mutex locks of the whole process, the loaded machine library included.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tests/support/counting_allocator.h"
#include "tests/support/loaded_machine.h"

namespace {

std::atomic<bool> countingLocks{false};
std::atomic<int>  locks{0};

} // namespace

// The lock's internal name is a versioned compatibility symbol, bound here by its version.
extern "C" {
int glibc_pthread_mutex_lock(pthread_mutex_t* mutex);
__asm__(".symver glibc_pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (countingLocks.load(std::memory_order_relaxed)) {
        locks.fetch_add(1);
    }
    return glibc_pthread_mutex_lock(mutex);
}
}

namespace trevo::testing {
namespace {

enum Parameter { FType, FCut, FQ, Threshold, Ratio, Knee, Attack, Decay, Gain, Bypass };

// Allocations (the support allocator) and mutex locks made while it lives.
class Counting {
public:
    Counting() {
        locks         = 0;
        countingLocks = true;
    }
    ~Counting() { countingLocks = false; }
    int Allocations() const { return allocations_.Count(); }
    int Locks() const { return locks.load(); }

private:
    AllocationCount allocations_;
};

// Loud noise with a NaN and an infinity in it: every path of the gain law, the floor included.
std::vector<float> Signal(std::size_t samples) {
    std::vector<float> signal(samples);
    std::uint32_t      state = 12345;
    for (float& sample : signal) {
        state  = state * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / 256.0f;
    }
    signal[samples / 3]     = std::numeric_limits<float>::quiet_NaN();
    signal[samples / 3 * 2] = std::numeric_limits<float>::infinity();
    return signal;
}

TEST(BlockProcessingAllocation, BlocksAllocateNothingAndTakeNoLock) {
    std::unique_ptr<host::MachineSession> session;
    {
        Counting creation;
        session = std::make_unique<host::MachineSession>(MachineLibrary());
        ASSERT_TRUE(session->Valid());
        session->Update();
        ASSERT_GT(creation.Allocations(), 0) << "the counting allocator is not in force";
        ASSERT_GT(creation.Locks(), 0)
            << "the counting lock is not in force (the table build locks)";
    }
    const std::vector<float> input = Signal(2 * 1000);
    std::vector<float>       work(input.size());
    int                      blocks = 0;
    Counting                 running;
    for (const int bypass : {1, 0, 2, 7}) {
        for (const int type : {0, 1, 2, 3, 4}) {
            session->Set(Bypass, bypass);
            session->Set(FType, type);
            session->Set(Knee, type == 2 ? 0 : 60);
            session->Update();
            for (const std::int32_t frames : {256, 1, 100, 1000, 0}) {
                for (const std::int32_t workMode : {3, 0, 1, 2, -5}) {
                    session->Set(Threshold, 40 + (blocks % 80)); // a change before every block
                    work = input;
                    session->ProcessStereo(work.data(), frames, workMode);
                    work = input;
                    session->ProcessMono(work.data(), frames, workMode);
                    blocks += 2;
                }
            }
        }
    }
    EXPECT_EQ(running.Allocations(), 0) << "over " << blocks << " blocks";
    EXPECT_EQ(running.Locks(), 0) << "over " << blocks << " blocks";
}

} // namespace
} // namespace trevo::testing
