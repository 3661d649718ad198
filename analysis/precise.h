// The precise estimate: starting from the exact analysis's answer, the fundamental corrected in
// the time domain (its octave or harmonic, then its period to a fraction of a point), in double
// precision. The exact analysis stays what the sample screen shows unless asked for this.
#pragma once

#include <cstdint>

struct Precise_Input {
    const double *Points; // the sample on the 16-bit scale (8-bit points x 256)
    uint32_t Length;
    double Rate;        // the rate the points are taken at (SampleFreq)
    bool HasLoop;       // a loop of the sample (an XI loop; a WAV smpl or AIFF sustain loop)
    uint32_t LoopStart; // its first point
    uint32_t LoopEnd;   // one past its last point played
    double Bin;         // the exact analysis's accepted bin (TuneResult.Bin), 0 when none
    uint64_t N;         // its transform size (TuneResult.N)
};

struct Precise_Result {
    bool Accepted;           // the fundamental lies in the exact analysis's range, 4.0879 to
                             // 4186.009 Hz
    double Freq;             // the fundamental in Hz
    double UncertaintyCents; // its uncertainty
    double DPrime;           // the periodicity measure at the chosen period (0 best)
    double Inharmonicity;    // B of f_k = k f0 sqrt(1 + B k^2) where the partials are stretched,
                             // else 0 (Freq is then the fit's first partial)
    bool Unsure;             // DPrime > 0.15 or UncertaintyCents > 20 (not for the range)
    bool OctaveChanged;      // a different octave or harmonic than the exact analysis's, or
                             // the exact analysis found none
    bool NoMemory;           // the estimate could not run for want of memory (Refine_ sets it)
};

// Estimates the fundamental. 0 on success (the result may still be not accepted); 1 when its
// buffers could not be allocated (the result is then not accepted). Safe to call from several
// threads at once; it takes the kernels of Machine_Level() (analysis/machine.h), which all give
// the same bits.
int Precise_Estimate(const Precise_Input *input, Precise_Result *result);
