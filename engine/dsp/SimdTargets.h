#pragma once

// The instruction sets that the DSP's vector code is built for, and which of them runs. The vector
// code (the block maths, and the lanes of the crossover, the biquads and LUSTER) is compiled once per
// x86 target (SSSE3, SSE4, AVX2, AVX-512 and a portable one-lane fallback), and the best one that the
// processor has is chosen by chooseTarget or at the first call. Every target does the same float and
// double operations in the same order, so they all give the same bits; tests, benchmarks and the
// render tool pick one to show it.

#include <string>
#include <vector>

namespace orvex::simd
{
/** Chooses the target now, unless it is chosen already. The first call of the vector code would
    otherwise do it, with a look at the processor's features (cpuid, which a virtual machine may trap)
    that an audio thread should not make. Cheap once chosen; call it where processing is set up. */
void chooseTarget();

/** Names of the targets that this build has and this machine runs, best first, as Highway names
    them ("AVX3" for AVX-512, "AVX2", "SSE4", "SSSE3", "SCALAR"). A query only: the target that runs
    stays as it is, so any thread may ask while the vector code runs. */
std::vector<std::string> availableTargets();

/** Name of the target that the vector code runs on now. */
std::string activeTarget();

/** Makes the vector code run on the named target from the next call on, or on the best one again for
    an empty name. Returns false, and changes nothing, for a name that is not available. For tests,
    benchmarks and tools, before processing starts: the choice is process-wide. */
bool useTarget (const std::string& name);
} // namespace orvex::simd
