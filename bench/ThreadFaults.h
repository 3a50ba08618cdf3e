// Page faults per iteration for the network benchmarks: the side under test runs on the
// benchmark's own thread, so its minor faults are that thread's.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace vorlane::bench {

// Minor page faults of the calling thread so far.
inline long threadPageFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// Reports page faults per iteration next to the time (counter "faults").
struct FaultCounter {
    benchmark::State &state;
    long start = threadPageFaults();
    ~FaultCounter()
    {
        if (state.iterations() != 0)
            state.counters["faults"] = static_cast<double>(threadPageFaults() - start) /
                                       static_cast<double>(state.iterations());
    }
};

} // namespace vorlane::bench
