// The 256-colour PCX background picture of the graphics screen and its palette.
#pragma once

#include <cstdint>

// The read-ahead block of Load_Pcx1.
extern uint8_t PcxBuffer[5120];

// Where harmola.res holds the background picture, after its two fonts; the palette is its last
// 768 bytes.
enum { Pcx_PictureOffset = 49988 };

// Decodes the picture at byte `offset` of the file into a new buffer of width x height bytes,
// which the caller owns; null after a failure, which has been reported on standard output.
uint8_t *Load_Pcx(const char *path, int32_t offset);
// Loads the last 768 bytes of the file into the VGA colour table.
void LoadPcxPalette(const char *path);
// Its two steps, for a palette read once and set many times: the last 768 bytes of the file (0;
// 1 when it cannot be opened, reported as LoadPcxPalette reports it; 2 when it is shorter), and
// the colour table set from them.
int Pcx_ReadPalette(const char *path, uint8_t palette[768]);
void Pcx_SetPalette(const uint8_t palette[768]);
// Load_Pcx for a PCX file of its own, read in blocks through PcxBuffer.
uint8_t *Load_Pcx1(const char *path);
