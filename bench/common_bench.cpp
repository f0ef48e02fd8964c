/*
 * Times one put followed by one get on a one-slot queue, in a single thread.
 */
#include "common/one_slot_queue.h"

#include <benchmark/benchmark.h>

static void BM_OneSlotQueueRoundTrip(benchmark::State& state) {
    lumivane::common::OneSlotQueue<int> q;
    for (auto _ : state) {
        q.try_put(1);
        benchmark::DoNotOptimize(q.try_get());
    }
}
BENCHMARK(BM_OneSlotQueueRoundTrip);
