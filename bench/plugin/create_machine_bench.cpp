// Cost of making and destroying a machine once the shared table exists, through the driver.
#include <benchmark/benchmark.h>

#include "host/machine_session.h"

namespace {

const trevo::host::MachineLibrary& Library() {
    static auto library = trevo::host::MachineLibrary::Open(TREVO_MACHINE_PATH, nullptr);
    return *library;
}

void BM_CreateInitialiseDestroy(benchmark::State& state) {
    trevo::host::MachineSession warm(Library()); // the first machine builds the table
    for (auto _ : state) {
        trevo::host::MachineSession session(Library());
        benchmark::DoNotOptimize(session.Machine());
    }
}
BENCHMARK(BM_CreateInitialiseDestroy);

} // namespace
