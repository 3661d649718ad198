// The 640x480, 256-colour VESA 2.0 graphics screen: mode switch, linear frame buffer, line table.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// The VBE 2.0 ModeInfoBlock of the last mode queried, exactly as the BIOS returned it.
extern uint8_t Vesa2_Info[256];
// The frame buffer's physical mapping: handle (always 0), size in bytes, and the address
// (physical before mapping, linear after).
extern Dpmi_MemInfo Vesa2_mi;
// The frame buffer as the program addresses it: pixel (x, y) is Vesa2_LFB[yOffsets[y] + x].
// Null, and every yOffsets entry 0, while no graphics mode is set.
extern uint8_t *Vesa2_LFB;
extern int32_t yOffsets[480];

// Fills Vesa2_Info for a VBE mode number (4F01h). 0 on success, 1 on failure.
int Vesa2_GetModeInfo(uint16_t mode);
// Sets a VBE mode (without the linear-frame-buffer bit; the program passes 101h) with its linear
// frame buffer, maps it and builds yOffsets. 0 when set and mapped, 1 otherwise.
int Vesa2_ChangeMode(uint16_t mode);
// Back to the 80x25 text screen; releases the frame buffer. Only after a successful
// Vesa2_ChangeMode.
void Vesa2_Done();
