// The precise estimate applied to a sample after the exact analysis.
#include "analysis/refine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/readout.h"
#include "analysis/tune.h"
#include "graphics/msgbox.h"
#include "pointer/timer.h"

// Picks the loop by the sample's kind and rebases it to the span: with first 100 and last 1099, an
// XI loop at 300 of length 400 ends at 700 and comes back as 200 to 600.
static Refine_Loop Refine_LoopOf(const SampleInfo *sample, uint32_t first, uint32_t last) {
    Refine_Loop loop = {false, 0, 0};
    uint64_t start = 0, end = 0;
    bool xi = sample->Kind == Kind_XI8 || sample->Kind == Kind_XI16;
    if (xi && sample->LoopType != 0 && sample->LoopLength != 0) {
        start = sample->LoopStart;
        // Added in 64 bits, so a large start and length cannot wrap round and pass the span check
        // below.
        end = uint64_t(sample->LoopStart) + sample->LoopLength;
    } else if (!xi && SoundInfo.HasLoop) {
        start = SoundInfo.LoopStart;
        end = uint64_t(SoundInfo.LoopEnd) + 1;
    } else {
        return loop;
    }
    // A loop reaching even one point outside the span is dropped whole, not clipped, since
    // clipping would change its length.
    if (start >= first && start < end && end <= uint64_t(last) + 1) {
        loop = {true, uint32_t(start - first), uint32_t(end - first)};
    }
    return loop;
}

int Refine_Estimate(const SampleInfo *sample, uint32_t first, uint32_t last,
                    Precise_Result *result) {
    // Cleared before the allocation, so that the early return leaves Accepted false.
    memset(result, 0, sizeof *result);
    uint32_t length = last - first + 1;
    double *points = static_cast<double *>(malloc(sizeof(double) * length));
    if (points == nullptr) {
        result->NoMemory = true;
        return 1;
    }
    bool eightBit = sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8;
    for (uint32_t i = 0; i < length; i++) {
        // Scaling puts both widths on one range: an 8-bit -128 becomes -32768.
        points[i] =
            eightBit ? double(sample->Data[first + i]) * 256.0 : double(sample->Data16[first + i]);
    }
    Refine_Loop loop = Refine_LoopOf(sample, first, last);
    Precise_Input input = {points,     length,   SampleFreq,     loop.Has,
                           loop.Start, loop.End, TuneResult.Bin, TuneResult.N};
    int failed = Precise_Estimate(&input, result);
    result->NoMemory = failed != 0;
    free(points);
    return failed;
}

bool Refine_Sample(SampleInfo *sample, uint32_t first, uint32_t last, const Tune_Options *options,
                   Precise_Result *result) {
    int failed = Refine_Estimate(sample, first, last, result);
    // A sure answer outside the range is out of range, not the exact answer it corrects.
    if (failed != 0 || TuneResult.Bin == 0 || result->Unsure || !(result->Freq > 0.0)) {
        return false;
    }
    int before = TuneResult.Verdict;
    sample->MeasuredFreq = result->Freq;
    // Higher fundamentals give lower values: 440 Hz gives 39, about 4186 Hz gives 0, and about
    // 4.09 Hz gives 120, which is already out of range.
    double v = 12 * std::log2(Readout_MiddleC / sample->MeasuredFreq) + 48;
    bool inRange = v >= 0 && v < 120;
    sample->Tuned = inRange ? Tuned_Done : Tuned_Rejected;
    int verdict = inRange ? Verdict_Tuned : Verdict_OutOfRange;
    if (verdict != before && options->Drawing) {
        const char *line1, *line2;
        Tune_VerdictLines(verdict, &line1, &line2);
        MouseSetPointer(0);
        MessageBox(line1, line2);
        MouseSetPointer(1);
    }
    // Must follow the writes to MeasuredFreq and Tuned, from which the correction is derived.
    Readout_Update(sample, options->TargetHz, options->Drawing);
    return true;
}
