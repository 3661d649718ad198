// The window backend's sound: SDL's audio device, opened by the main thread when a sound starts
// and closed when it has ended. SDL's audio stream converts the request's rate to the device's;
// the device's callback feeds it, a chunk at a time, with the points the request plays in order.
//
// Facts relied on: SDL runs the callback on a thread of its own, even while a device is paused,
// so only a closed device costs nothing; SDL_CloseAudioDevice waits for that thread to end.
#include <SDL.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sound.h"
#include "platform/soundloop.h"
#include "platform/window/sound.h"

enum {
    WSnd_DeviceRate = 48000,
    WSnd_DeviceFrames = 1024,
    WSnd_Chunk = 1024,       // points put into the stream at once
    WSnd_QuietCallbacks = 4, // silent callbacks after the end before the device closes
};

static struct {
    std::mutex lock; // the callback's state below, taken by the program thread and the callback
    Sound_Request now;
    int16_t *points; // now's points, owned
    SDL_AudioStream *stream;
    uint32_t position, total;
    bool flushed; // the stream holds the last points already
    bool active;  // the stream still has something to give
    int quiet;    // callbacks since it ran dry

    std::atomic<bool> wanted; // a sound waits for the device to open
    // The main thread's alone.
    SDL_AudioDeviceID device;
    bool audioStarted, told;
} WSnd;

// Under the lock: forgets the sound, handing back what the caller must free after unlocking.
static void WSnd_Forget(int16_t **points, SDL_AudioStream **stream) {
    *points = WSnd.points;
    *stream = WSnd.stream;
    WSnd.points = nullptr;
    WSnd.stream = nullptr;
    WSnd.now = Sound_Request{};
    WSnd.position = WSnd.total = 0;
    WSnd.active = false;
}

static void WSnd_Free(int16_t *points, SDL_AudioStream *stream) {
    free(points);
    if (stream != nullptr) {
        SDL_FreeAudioStream(stream);
    }
}

int Sound_Play(const Sound_Request *request) {
    Sound_Request kept;
    int16_t *copy;
    int result = SoundLoop_Copy(request, &kept, &copy);
    if (result != Sound_Playing) {
        return result;
    }
    int rate = int(std::lround(request->Rate));
    SDL_AudioStream *stream =
        SDL_NewAudioStream(AUDIO_S16SYS, 1, rate < 1 ? 1 : rate, AUDIO_S16SYS, 1, WSnd_DeviceRate);
    if (stream == nullptr) {
        free(copy);
        return Sound_NoMemory;
    }
    int16_t *oldPoints;
    SDL_AudioStream *oldStream;
    {
        std::lock_guard<std::mutex> hold(WSnd.lock);
        WSnd_Forget(&oldPoints, &oldStream);
        WSnd.now = kept;
        WSnd.points = copy;
        WSnd.stream = stream;
        WSnd.total = SoundLoop_Total(request);
        WSnd.flushed = false;
        WSnd.active = true;
        WSnd.quiet = 0;
    }
    WSnd.wanted = true;
    WSnd_Free(oldPoints, oldStream);
    return Sound_Playing;
}

void Sound_Stop() {
    int16_t *points;
    SDL_AudioStream *stream;
    {
        std::lock_guard<std::mutex> hold(WSnd.lock);
        WSnd_Forget(&points, &stream);
    }
    WSnd_Free(points, stream);
}

// Under the lock: one more piece of the sound into the stream, or its end; false once it is dry.
static bool WSnd_Feed() {
    if (WSnd.position < WSnd.total) {
        int16_t chunk[WSnd_Chunk];
        uint32_t n = WSnd.total - WSnd.position;
        n = n < uint32_t(WSnd_Chunk) ? n : uint32_t(WSnd_Chunk);
        SoundLoop_Points(&WSnd.now, WSnd.position, n, chunk);
        WSnd.position += n;
        return SDL_AudioStreamPut(WSnd.stream, chunk, int(n * sizeof(int16_t))) == 0;
    }
    if (!WSnd.flushed) {
        WSnd.flushed = true;
        return SDL_AudioStreamFlush(WSnd.stream) == 0;
    }
    return false;
}

static void SDLCALL WSnd_Callback(void *, Uint8 *out, int length) {
    std::lock_guard<std::mutex> hold(WSnd.lock);
    int got = 0;
    while (got < length && WSnd.active) {
        int n = SDL_AudioStreamGet(WSnd.stream, out + got, length - got);
        if (n > 0) {
            got += n;
        } else if (n < 0 || !WSnd_Feed()) {
            WSnd.active = false;
        }
    }
    memset(out + got, 0, size_t(length - got));
    if (!WSnd.active && WSnd.quiet < WSnd_QuietCallbacks) {
        WSnd.quiet++;
    }
}

static void WSnd_Drop(const char *why) {
    if (!WSnd.told) {
        WSnd.told = true;
        fprintf(stderr, "harmola: no sound: %s\n", why);
    }
    Sound_Stop();
}

static void WSnd_Open() {
    if (!WSnd.audioStarted) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            WSnd_Drop(SDL_GetError());
            return;
        }
        WSnd.audioStarted = true;
    }
    SDL_AudioSpec want = {};
    want.freq = WSnd_DeviceRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = WSnd_DeviceFrames;
    want.callback = WSnd_Callback;
    SDL_AudioSpec have;
    WSnd.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (WSnd.device == 0) {
        WSnd_Drop(SDL_GetError());
        return;
    }
    SDL_PauseAudioDevice(WSnd.device, 0);
}

void WinSound_Poll() {
    bool wanted = WSnd.wanted.exchange(false);
    if (WSnd.device == 0) {
        if (wanted) {
            WSnd_Open();
        }
        return;
    }
    bool ended;
    {
        std::lock_guard<std::mutex> hold(WSnd.lock);
        ended = !WSnd.active && WSnd.quiet >= WSnd_QuietCallbacks;
    }
    if (ended) {
        // A sound asked for meanwhile keeps `wanted` and opens the device again.
        SDL_CloseAudioDevice(WSnd.device);
        WSnd.device = 0;
    }
}

void WinSound_Close() {
    if (WSnd.device != 0) {
        SDL_CloseAudioDevice(WSnd.device);
        WSnd.device = 0;
    }
    Sound_Stop();
}
