// The headless backend's sound: no device, but the last request kept, so that a script can write
// what would be heard as a WAV file (16-bit mono PCM, the loop unrolled).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/headless/headless.h"
#include "platform/screenshot.h"
#include "platform/sound.h"
#include "platform/soundloop.h"

static struct {
    Sound_Request last; // Points owned here; null when nothing sounds
    int16_t *points;
} HSound;

static void HSound_Release() {
    free(HSound.points);
    HSound.points = nullptr;
    HSound.last = Sound_Request{};
}

int Sound_Play(const Sound_Request *request) {
    Sound_Request copy;
    int16_t *points;
    int result = SoundLoop_Copy(request, &copy, &points);
    if (result != Sound_Playing) {
        return result;
    }
    HSound_Release();
    HSound.last = copy;
    HSound.points = points;
    return Sound_Playing;
}

void Sound_Stop() { HSound_Release(); }

static void HSound_Put16(uint8_t *at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

static void HSound_Put32(uint8_t *at, uint32_t v) {
    HSound_Put16(at, v & 0xFFFF);
    HSound_Put16(at + 2, v >> 16);
}

int Headless_WriteSound(const char *path) {
    const Sound_Request *r = &HSound.last;
    uint32_t total = r->Points != nullptr ? SoundLoop_Total(r) : 0;
    double rate = r->Points != nullptr ? r->Rate : 0;
    // The exact rate, which the format's whole hertz cannot hold, as a comment of the INFO list.
    char comment[64];
    int length = snprintf(comment, sizeof comment, "rate %.17g", rate);
    uint32_t commentSize = uint32_t(length) + 1;
    uint32_t commentPadded = commentSize + (commentSize & 1);
    uint32_t listSize = 4 + 8 + commentPadded;
    uint64_t dataSize = 2 * uint64_t(total);
    uint64_t size = 12 + 24 + 8 + listSize + 8 + dataSize;
    if (size > 0xFFFFFFFFu) {
        return -1;
    }
    uint8_t *file = static_cast<uint8_t *>(calloc(size_t(size), 1));
    if (file == nullptr) {
        return -1;
    }
    uint8_t *p = file;
    memcpy(p, "RIFF", 4);
    HSound_Put32(p + 4, uint32_t(size - 8));
    memcpy(p + 8, "WAVEfmt ", 8);
    HSound_Put32(p + 16, 16);
    HSound_Put16(p + 20, 1); // PCM
    HSound_Put16(p + 22, 1); // mono
    uint32_t whole = uint32_t(std::lround(rate));
    HSound_Put32(p + 24, whole);
    HSound_Put32(p + 28, 2 * whole);
    HSound_Put16(p + 32, 2);
    HSound_Put16(p + 34, 16);
    p += 36;
    memcpy(p, "LIST", 4);
    HSound_Put32(p + 4, listSize);
    memcpy(p + 8, "INFOICMT", 8);
    HSound_Put32(p + 16, commentSize);
    memcpy(p + 20, comment, size_t(length));
    p += 8 + listSize;
    memcpy(p, "data", 4);
    HSound_Put32(p + 4, uint32_t(dataSize));
    p += 8;
    const uint32_t Chunk = 4096;
    int16_t points[Chunk];
    for (uint32_t from = 0; from < total; from += Chunk) {
        uint32_t n = total - from < Chunk ? total - from : Chunk;
        SoundLoop_Points(r, from, n, points);
        for (uint32_t k = 0; k < n; k++, p += 2) {
            HSound_Put16(p, uint16_t(points[k]));
        }
    }
    int result = Host_WriteWholeFile(path, file, size_t(size));
    free(file);
    return result;
}
