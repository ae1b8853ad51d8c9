// Thousands of machine lifetimes leave the heap as they found it: nothing that a machine
// allocates outlives it, whatever a host asked of it in between.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

constexpr int         kWarmUpLifetimes = 200;
constexpr int         kLifetimes       = 5000;
constexpr std::size_t kProbeBytes      = 64 * 1024; // below glibc's mmap threshold
// Far below one machine (2304 bytes) per hundred lifetimes; a leak of a byte per lifetime shows.
constexpr std::size_t kSlackBytes = 4096;

// Bytes the process's heap has handed out and not had back, mmap-ed blocks included.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Under the sanitizers or valgrind another allocator serves malloc and glibc counts nothing.
bool HeapStatisticsSeeAllocations() {
    const std::size_t before = HeapInUse();
    void* volatile probe     = std::malloc(kProbeBytes);
    const std::size_t during = HeapInUse();
    std::free(probe);
    return during >= before + kProbeBytes;
}

// One machine's life as a host lives it: create, Initialise, start, update, blocks in every
// work mode and "Bypass" setting, texts, a second update, destroy.
void LiveOnce(int lifetime, std::vector<float>& block) {
    host::MachineSession session(MachineLibrary());
    ASSERT_TRUE(session.Valid());
    session.Set(0, lifetime % 5);
    session.Set(1, lifetime % 128);
    session.Set(9, lifetime % 3);
    session.Update();
    session.ProcessStereo(block.data(), 256);
    session.ProcessMono(block.data(), 256);
    session.ProcessStereo(block.data(), 256, lifetime % 3);
    session.FormatValue(lifetime % 10, lifetime % 200);
    session.Set(3, lifetime % 129);
    session.Update();
    session.ProcessStereo(block.data(), 100);
}

TEST(MachineMemory, ThousandsOfLifetimesLeaveTheHeapAsTheyFoundIt) {
    if (!HeapStatisticsSeeAllocations()) {
        GTEST_SKIP()
            << "malloc is not glibc's in this build; the sanitizer or valgrind checks leaks";
    }
    std::vector<float> block(512);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<float>((i * 7919) % 65536) - 32768.0f;
    }
    for (int lifetime = 0; lifetime < kWarmUpLifetimes; ++lifetime) {
        LiveOnce(lifetime, block);
    }

    const std::size_t before = HeapInUse();
    for (int lifetime = 0; lifetime < kLifetimes; ++lifetime) {
        LiveOnce(lifetime, block);
    }
    const std::size_t after = HeapInUse();

    EXPECT_LE(after, before + kSlackBytes) << "heap in use grew by " << (after - before)
                                           << " bytes over " << kLifetimes << " lifetimes";
}

} // namespace
} // namespace trevo::testing
