// The emulated PC seen from outside the program: power-on, fault knobs, the devices' inputs
// (ticks, keys, mouse) and outputs (screen, palette, port log) for backends and tests.
#pragma once

#include <cstdint>

// Power-on: every device back to its start state, fault knobs cleared.
void Pc_Reset();

// Fault knobs: how the machine can be told to misbehave, for tests.
struct Pc_FaultKnobs {
    bool vbeNoMode101;        // 4F01h and 4F02h do not know mode 101h
    bool vbeNoLfbAttribute;   // mode 101h's ModeAttributes lack bit 7
    bool vbeCurrentModeNoLfb; // 4F03h reports the mode without bit 14
    int vbeModeInfoAx;        // if >= 0: the AX that 4F01h returns (after filling the block)
    bool realModeCallFails;   // DPMI 0300h itself fails
    bool dosAllocFails;       // DPMI 0100h fails
    bool noMouseDriver;       // INT 33h 00h answers AX = 0
};
extern Pc_FaultKnobs Pc_Faults;

// ---- timer ----
// A timer tick happens now (from any thread): the 1Ch handler runs at once, or, while
// interrupts are off or a handler runs, at the next STI (pending ticks collapse into one).
void Pc_TimerTick();
uint32_t Pc_TimerDivisor();        // 1 to 65536
double Pc_TimerTicksPerSecond();   // 1193180 / divisor
uint32_t Pc_TimerTicksDelivered(); // handler calls since power-on (for waiting and tests)

// ---- keyboard ----
// Puts a key into the BIOS buffer: ascii 0 with a scan code for an extended key.
// 0 when taken, -1 when the buffer was full (the key is lost, as on a PC).
int Pc_KeyPush(uint8_t ascii, uint8_t scan);
enum { Pc_ScanUp = 0x48, Pc_ScanDown = 0x50, Pc_ScanLeft = 0x4B, Pc_ScanRight = 0x4D };
int Pc_KeyCount(); // keys in the buffer
// Blocks up to `milliseconds` until a key is in the buffer; non-zero if one is.
int Pc_KeyWaitFor(int milliseconds);

// ---- mouse ----
void Pc_MouseMove(int x, int y);     // the device moved to this screen pixel
void Pc_MouseButtons(uint16_t mask); // the button mask changed (queued, none is lost)

// ---- screen ----
uint16_t Pc_VideoMode();         // 0003h text, 0101h graphics
const uint8_t *Pc_FrameBuffer(); // 640 x 480 palette indices
enum { Pc_ScreenWidth = 640, Pc_ScreenHeight = 480 };
void Pc_ReadDac(uint8_t rgb[768]); // 6-bit red, green, blue per index
// A DAC component at 8 bits, its top bits repeated below so that 3Fh gives FFh.
inline uint8_t Pc_DacTo8Bits(uint8_t six) { return uint8_t(six << 2 | six >> 4); }
// The 80 x 25 cells (character, attribute) and the cursor (0-based column and row).
void Pc_ReadText(uint8_t cells[4000], int *cursorColumn, int *cursorRow);

// ---- port log: the last port writes, oldest first, for tests ----
struct Pc_PortWrite {
    uint16_t port;
    uint8_t value;
};
int Pc_PortLogCount();
Pc_PortWrite Pc_PortLogEntry(int index);
void Pc_PortLogClear();

// ---- start ----
// The executable's full path, as DOS puts it in argv[0]; cut to fit. 0 on success, -1 on failure.
int Pc_ProgramPath(char *buffer, int size);
