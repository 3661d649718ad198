// The backends' reading of a sound request: checks, and the points in the order they play.
#include "platform/soundloop.h"

#include <cstdlib>
#include <cstring>

// Turns a sound request into the points a backend plays. SoundLoop_Copy checks the request and
// makes a private copy cut to the points that can sound; SoundLoop_Points then reads any stretch
// of the playing order from the request alone, keeping no state between calls. The other functions
// do no checks, so they need a request that has passed SoundLoop_Valid.
bool SoundLoop_Valid(const Sound_Request *r) {
    // Written as negated comparisons so that a NaN rate fails too.
    if (r == nullptr || r->Points == nullptr || r->Count == 0 || !(r->Rate > 0) ||
        !(r->Rate <= Sound_MaxRate)) {
        return false;
    }
    if (r->LoopKind == Sound_NoLoop) {
        return true;
    }
    if (r->LoopKind != Sound_LoopForward && r->LoopKind != Sound_LoopPingPong) {
        return false;
    }
    // Subtracting from Count, after LoopStart < Count is known, avoids the 32-bit wrap that
    // LoopStart + LoopLength could have.
    return r->LoopLength >= 1 && r->LoopStart < r->Count &&
           r->LoopLength <= r->Count - r->LoopStart;
}

uint32_t SoundLoop_Total(const Sound_Request *r) {
    if (r->LoopKind == Sound_NoLoop && r->Total > r->Count) {
        return r->Count;
    }
    return r->Total;
}

uint32_t SoundLoop_Stored(const Sound_Request *r) {
    return r->LoopKind == Sound_NoLoop ? r->Count : r->LoopStart + r->LoopLength;
}

int SoundLoop_Copy(const Sound_Request *request, Sound_Request *copy, int16_t **points) {
    if (!SoundLoop_Valid(request)) {
        return Sound_BadRequest;
    }
    uint32_t stored = SoundLoop_Stored(request);
    *points = static_cast<int16_t *>(malloc(sizeof(int16_t) * stored));
    if (*points == nullptr) {
        return Sound_NoMemory;
    }
    memcpy(*points, request->Points, sizeof(int16_t) * stored);
    *copy = *request;
    copy->Points = *points;
    // With a loop, Count now equals the loop's end, so the copy still passes SoundLoop_Valid.
    copy->Count = stored;
    return Sound_Playing;
}

void SoundLoop_Points(const Sound_Request *r, uint32_t from, uint32_t n, int16_t *out) {
    uint32_t end = SoundLoop_Stored(r);
    // One turn of a ping-pong loop goes up the loop and down again without either end twice.
    uint64_t period = r->LoopKind == Sound_LoopPingPong && r->LoopLength > 1
                          ? 2 * uint64_t(r->LoopLength) - 2
                          : r->LoopLength;
    for (uint32_t k = 0; k < n; k++) {
        uint64_t i = uint64_t(from) + k;
        // Without a loop, positions below SoundLoop_Total all end here, so a zero LoopLength never
        // reaches the modulo as a zero period.
        if (i < end) {
            out[k] = r->Points[i];
            continue;
        }
        uint64_t p = (i - r->LoopStart) % period;
        // On the way down, the offset is mirrored. With LoopStart 2 and LoopLength 4 the period is
        // 6: position 6 gives p = 4, mirrored to 2, so point 4 follows point 5.
        if (p >= r->LoopLength) {
            p = period - p;
        }
        out[k] = r->Points[r->LoopStart + p];
    }
}
