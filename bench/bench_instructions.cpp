// Instructions per processBlock call for the benchmark loads, counted by
// callgrind: run under
//     valgrind --tool=callgrind --toggle-collect='NubrixAudioProcessor::processBlock*'
// so that only the processor's block is counted. For each load the counts
// are zeroed after the warm-up and dumped, named after the load, after two
// whole pattern cycles; tools/bench-instructions divides by the block count
// this program prints. Run natively it only plays the blocks.

#include "BenchRig.h"

#include <cstdio>

#if __has_include(<valgrind/callgrind.h>)
  #include <valgrind/callgrind.h>
#else
  #define CALLGRIND_ZERO_STATS
  #define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace
{
void measure(nubrix::bench::Load load, const char* name)
{
    nubrix::bench::Rig rig(load);
    rig.run(nubrix::bench::warmUpBlocks);

    constexpr int blocks = 2 * nubrix::bench::blocksPerCycle;
    CALLGRIND_ZERO_STATS;
    rig.run(blocks);
    CALLGRIND_DUMP_STATS_AT(name);

    std::printf("load %s blocks %d\n", name, blocks);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    measure(nubrix::bench::Load::idle, "idle");
    measure(nubrix::bench::Load::heavy, "heavy");
    measure(nubrix::bench::Load::churn, "churn");
    measure(nubrix::bench::Load::churnFullList, "churn-full-list");
    return 0;
}
