// The sample screen's sounds: the points, rate and loop handed to the machine's sound.
#include "app/playback.h"

#include <cmath>
#include <cstdlib>

#include "analysis/readout.h"
#include "platform/sound.h"

double Playback_Rate(const SampleInfo *s, bool tuned) {
    if (s->Kind == Kind_XI8 || s->Kind == Kind_XI16) {
        return tuned ? Readout_XiRate(s->NewRelNote, s->NewFinetune)
                     : Readout_XiRate(s->RelNote, s->Finetune);
    }
    // The untuned WAV rate comes from the global SampleFreq, not from `s`, so it must belong to
    // the same sample. The tuned values are used unchecked here; Playback_Start tests Tuned first.
    return tuned ? s->TunedRate : SampleFreq;
}

// Any result other than playing or out of memory counts as a refusal.
static int Playback_Result(int sound) {
    return sound == Sound_Playing    ? Playback_Started
           : sound == Sound_NoMemory ? Playback_NoMemory
                                     : Playback_Refused;
}

static int Playback_Tone() {
    const int Points = int(Playback_ReferenceRate * 3 / 2),
              Fade = int(Playback_ReferenceRate / 100);
    int16_t *points = static_cast<int16_t *>(malloc(sizeof(int16_t) * Points));
    if (points == nullptr) {
        return Playback_NoMemory;
    }
    const double pi = 3.14159265358979323846;
    double peak = 32767.0 * std::pow(10.0, -12.0 / 20.0);
    for (int i = 0; i < Points; i++) {
        // Distance to the nearer end: 0 at both the first and last point, so the gain rises from
        // silence to 1 over 480 points and falls the same way.
        int edge = i < Points - 1 - i ? i : Points - 1 - i;
        double gain = edge < Fade ? double(edge) / Fade : 1.0;
        double v = peak * gain *
                   std::sin(2.0 * pi * Playback_ReferenceHz * i / double(Playback_ReferenceRate));
        points[i] = int16_t(std::lround(v));
    }
    Sound_Request r = {};
    r.Points = points;
    r.Count = r.Total = Points;
    r.Rate = Playback_ReferenceRate;
    int result = Playback_Result(Sound_Play(&r));
    free(points);
    return result;
}

int Playback_Start(int what, const SampleInfo *s, bool selected, uint32_t first, uint32_t last) {
    if (what == Playback_Reference) {
        return Playback_Tone();
    }
    bool tuned = what == Playback_AsTuned;
    if (tuned && s->Tuned != Tuned_Done) {
        return Playback_NotTuned;
    }
    // Also keeps Length - 1 below from wrapping round.
    if (s->Length == 0) {
        return Playback_Refused;
    }
    Sound_Request r = {};
    r.Rate = Playback_Rate(s, tuned);
    uint32_t count = s->Length;
    if (selected) {
        // Only `last` is clamped. With 100 points, 90..120 plays 90..99, while 100..120 ends up
        // with first > last and is refused.
        if (last >= s->Length) {
            last = s->Length - 1;
        }
        if (first > last) {
            return Playback_Refused;
        }
        count = last - first + 1;
    } else {
        first = 0;
        // LoopStart < Length keeps `room` from wrapping; a loop failing these tests is dropped and
        // the sample plays once.
        if (s->LoopType != 0 && s->LoopLength != 0 && s->LoopStart < s->Length) {
            // A loop that a short file cut keeps the points that are there.
            uint32_t room = s->Length - s->LoopStart;
            r.LoopKind = s->LoopType == 2 ? Sound_LoopPingPong : Sound_LoopForward;
            r.LoopStart = s->LoopStart;
            // With 1000 points and a loop of 500 from 800, `room` is 200, so the loop is 800..999.
            r.LoopLength = s->LoopLength < room ? s->LoopLength : room;
            count = r.LoopStart + r.LoopLength;
        }
    }
    r.Count = count;
    r.Total = count;
    if (r.LoopKind != Sound_NoLoop) {
        double total = std::floor(Playback_LoopSeconds * r.Rate + 0.5);
        // Clamped before the cast, since converting an out-of-range double is undefined. At 44100
        // the total is 88200 points.
        r.Total = total < 1.0 ? 1 : (total > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(total));
    }
    int16_t *wide = nullptr;
    if (s->Kind == Kind_XI8 || s->Kind == Kind_WAV8) {
        wide = static_cast<int16_t *>(malloc(sizeof(int16_t) * count));
        if (wide == nullptr) {
            return Playback_NoMemory;
        }
        for (uint32_t i = 0; i < count; i++) {
            // Widens to 16 bits: 127 becomes 32512, -128 becomes -32768.
            wide[i] = int16_t(s->Data[first + i] * 256);
        }
        r.Points = wide;
    } else {
        r.Points = s->Data16 + first;
    }
    int result = Playback_Result(Sound_Play(&r));
    // Null for 16-bit samples, whose points still belong to the sample; free then does nothing.
    free(wide);
    return result;
}
