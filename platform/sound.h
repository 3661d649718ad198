// The machine's sound: a buffer of signed 16-bit mono points played at a rate, once or with a
// loop, and stopped. The program hands over points and a rate and knows nothing of devices.
#pragma once

#include <cstdint>

// Values of Sound_Request::LoopKind.
enum { Sound_NoLoop = 0, Sound_LoopForward = 1, Sound_LoopPingPong = 2 };

struct Sound_Request {
    const int16_t *Points; // Count points; copied by Sound_Play, so the caller may free them
    uint32_t Count;
    double Rate;         // above 0 and at most Sound_MaxRate
    int LoopKind;        // Sound_NoLoop, Sound_LoopForward or Sound_LoopPingPong
    uint32_t LoopStart;  // with a loop: its first point
    uint32_t LoopLength; // with a loop: its points, at least 1, ending at or before Count
    // Points played in all: without a loop at most Count (the first Total are played); with one,
    // the points up to the loop's end and then the loop, over and over, until Total have played.
    uint32_t Total;
};

inline constexpr double Sound_MaxRate = 1000000; // points a second

// Results of Sound_Play.
enum { Sound_Playing = 0, Sound_BadRequest = 1, Sound_NoMemory = 2 };

// Starts the sound, replacing any that plays. Returns at once: the host plays it while the
// program goes on. A host without sound ignores the request (Sound_Playing all the same).
int Sound_Play(const Sound_Request *request);

// Silences whatever plays; nothing when nothing does.
void Sound_Stop();
