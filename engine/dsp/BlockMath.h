#pragma once

// Block versions of tanh, pow, log10 and 10^x for the DSP modules' sample loops, a vector at a time
// on the widest instruction set that the processor has (see SimdTargets.h). tanh repeats the C
// library's float algorithm step by step and gives its results bit for bit; log10 follows the
// library's formulation around a logarithm computed in double; pow and 10^x are computed in double
// and rounded once. All stay within one or two units in the last place of the library's functions,
// and every instruction set gives the same bits.

namespace orvex::blockmath
{
/** out[i] = tanh (in[i]). in and out may be the same array. */
void tanh (const float* in, float* out, int numValues) noexcept;

/** out[i] = pow (base[i], exponent), for finite bases above zero. base and out may be the same array. */
void pow (const float* base, float exponent, float* out, int numValues) noexcept;

/** out[i] = log10 (in[i]), for finite normal values above zero. Below the normal range (under about
    1.2e-38) the result is only somewhere under -37.9, which is all that a level in dB with a floor
    needs. in and out may be the same array. */
void log10 (const float* in, float* out, int numValues) noexcept;

/** out[i] = 10 ^ in[i], for values that keep the result a normal float. in and out may be the same array. */
void exp10 (const float* in, float* out, int numValues) noexcept;
} // namespace orvex::blockmath
