// The 256-colour PCX background picture of the graphics screen and its palette.
#include "resources/pcx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"

uint8_t PcxBuffer[5120];

enum { HeaderSize = 128, PaletteSize = 768, DacWriteIndex = 0x3C8, DacData = 0x3C9 };

// Where the encoded bytes come from: straight from the file, or block by block through
// PcxBuffer. Either way a file that ends early gives EOF, never a stale byte.
namespace {
struct PcxSource {
    FILE *file;
    bool blocked;
    size_t filled;
    size_t next;
};
} // namespace

static int NextByte(PcxSource *source) {
    if (!source->blocked) {
        return std::fgetc(source->file);
    }
    if (source->next == source->filled) {
        source->filled = std::fread(PcxBuffer, 1, sizeof PcxBuffer, source->file);
        source->next = 0;
        if (source->filled == 0) {
            return EOF;
        }
    }
    return PcxBuffer[source->next++];
}

static unsigned Word(const uint8_t *header, int at) { return header[at] | header[at + 1] << 8; }

// Checks the header, allocates the picture and decodes it. A picture whose data ends early keeps
// zeros in the rest of its buffer.
static uint8_t *DecodePicture(PcxSource *source) {
    uint8_t header[HeaderSize] = {};
    if (std::fread(header, 1, HeaderSize, source->file) != HeaderSize || header[0] != 10 ||
        header[2] != 1 || header[65] > 1) {
        Con_PrintStdout(
            "Il file non \x8A un PCX, o non ha la codifica adatta, o non ha 256 colori\n");
        return nullptr;
    }
    const long width = static_cast<long>(Word(header, 8)) - static_cast<long>(Word(header, 4)) + 1;
    const long height =
        static_cast<long>(Word(header, 10)) - static_cast<long>(Word(header, 6)) + 1;
    const long size = width * height;
    // Bounds that cross each other give a negative size, which no allocation can hold.
    uint8_t *picture =
        size < 0 ? nullptr : static_cast<uint8_t *>(std::calloc(size > 0 ? size : 1, 1));
    if (picture == nullptr) {
        Con_PrintStdout("Errore in allocazione di %li bytes\n", size);
        return nullptr;
    }
    long stored = 0;
    while (stored < size) {
        const int b = NextByte(source);
        if (b == EOF) {
            break;
        }
        if (b < 0xC0) {
            picture[stored++] = static_cast<uint8_t>(b);
            continue;
        }
        const int value = NextByte(source);
        if (value == EOF) {
            break;
        }
        long run = b & 0x3F;
        if (run > size - stored) {
            run = size - stored;
        }
        std::memset(picture + stored, value, run);
        stored += run;
    }
    return picture;
}

uint8_t *Load_Pcx(const char *path, int32_t offset) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        Con_PrintStdout("PCX (Load_Pcx) : Errore in apertura di %s\n", path);
        return nullptr;
    }
    std::fseek(file, offset, SEEK_SET);
    PcxSource source = {file, false, 0, 0};
    uint8_t *picture = DecodePicture(&source);
    std::fclose(file);
    return picture;
}

uint8_t *Load_Pcx1(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        Con_PrintStdout("Errore in apertura del file %s\n", path);
        return nullptr;
    }
    PcxSource source = {file, true, 0, 0};
    uint8_t *picture = DecodePicture(&source);
    std::fclose(file);
    return picture;
}

int Pcx_ReadPalette(const char *path, uint8_t palette[768]) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        Con_PrintStdout("PCX (LoadPcxPalette) : Errore in apertura di %s\n", path);
        return 1;
    }
    const bool whole = std::fseek(file, -PaletteSize, SEEK_END) == 0 &&
                       std::fread(palette, 1, PaletteSize, file) == PaletteSize;
    std::fclose(file);
    return whole ? 0 : 2;
}

void Pcx_SetPalette(const uint8_t palette[768]) {
    for (int i = 0; i < 256; i++) {
        PortWrite8(DacWriteIndex, static_cast<uint8_t>(i));
        PortWrite8(DacData, palette[3 * i] >> 2);
        PortWrite8(DacData, palette[3 * i + 1] >> 2);
        PortWrite8(DacData, palette[3 * i + 2] >> 2);
    }
}

void LoadPcxPalette(const char *path) {
    uint8_t palette[PaletteSize];
    // A file shorter than a palette has none: the colour table stays as it was.
    if (Pcx_ReadPalette(path, palette) == 0) {
        Pcx_SetPalette(palette);
    }
}
