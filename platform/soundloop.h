// The backends' reading of a sound request (platform/sound.h): its checks and the points it
// plays in order, with the loop unrolled.
#pragma once

#include <cstdint>

#include "platform/sound.h"

// Whether the request is one Sound_Play takes: points, a rate in range, a loop inside the points.
bool SoundLoop_Valid(const Sound_Request *request);

// Points the request plays in all (Count or Total, whichever is smaller, without a loop).
uint32_t SoundLoop_Total(const Sound_Request *request);

// Points stored that the request can ever play (those up to the loop's end with a loop).
uint32_t SoundLoop_Stored(const Sound_Request *request);

// The request as Sound_Play keeps it, in *copy: its stored points copied into *points (for
// free() later), Count cut to them. Sound_Playing, or Sound_BadRequest or Sound_NoMemory with
// nothing kept.
int SoundLoop_Copy(const Sound_Request *request, Sound_Request *copy, int16_t **points);

// Fills out[0..n-1] with the points played at positions from..from+n-1, from + n at most
// SoundLoop_Total. A forward loop starts again at its first point; a ping-pong loop turns at
// either end without playing the end point twice.
void SoundLoop_Points(const Sound_Request *request, uint32_t from, uint32_t n, int16_t *out);
