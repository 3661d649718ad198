// The video BIOS (INT 10h) with its VBE 2.0 functions, and the linear frame buffer.
//
// Facts relied on (VBE 2.0):
// - 4F00h Return VBE Controller Information: "VESA", version 0200h at ES:DI;
// - 4F01h Return VBE Mode Information: CX = mode, a 256-byte ModeInfoBlock at ES:DI;
//   ModeAttributes (offset 0) bit 0 = supported, bit 7 = linear frame buffer available;
//   XResolution at 18, YResolution at 20, PhysBasePtr at 40;
// - 4F02h Set VBE Mode: BX bits 0-8 the mode, bit 14 use the linear frame buffer, bit 15 keep
//   the display memory; 4F03h Return Current VBE Mode: BX = mode with those bits;
// - AX = 004Fh is success; AL = 4Fh with AH = 01h is "function call failed";
// - INT 10h AH = 00h sets a standard mode, 03h being 80 x 25 colour text.
// The only graphics mode is 101h, 640 x 480 with 256 colours; the DPMI host maps the frame
// buffer's physical address to another linear address, as real hosts do.
#include <cstring>
#include <mutex>

#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum : uint16_t {
    Vbe_ModeText = 0x0003,
    Vbe_Mode101 = 0x0101,
    Vbe_LfbBit = 0x4000,
    Vbe_KeepMemoryBit = 0x8000,
    Vbe_Ok = 0x004F,
    Vbe_Failed = 0x014F
};

static struct {
    std::mutex lock;
    uint16_t mode; // 0003h or 0101h
    bool lfb;      // the mode was set with bit 14
    bool mapped;   // DPMI 0800h done for the frame buffer
    uint32_t mappedSize;
    int locks; // DPMI 0600h minus 0601h
} Vbe;

static uint8_t Vbe_Memory[Vbe_MemorySize];

uint8_t *Vbe_FrameBuffer() { return Vbe_Memory; }
const uint8_t *Pc_FrameBuffer() { return Vbe_Memory; }

uint16_t Pc_VideoMode() {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    return Vbe.mode;
}

void Vbe_Reset() {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    Vbe.mode = Vbe_ModeText;
    Vbe.lfb = false;
    Vbe.mapped = false;
    Vbe.mappedSize = 0;
    Vbe.locks = 0;
    memset(Vbe_Memory, 0, sizeof Vbe_Memory);
}

static void Vbe_Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void Vbe_Put32(uint8_t *p, uint32_t v) {
    Vbe_Put16(p, uint16_t(v));
    Vbe_Put16(p + 2, uint16_t(v >> 16));
}

static uint16_t Vbe_AX(const Dpmi_RealModeRegs *r) { return uint16_t(r->eax); }
static void Vbe_SetAX(Dpmi_RealModeRegs *r, uint16_t ax) { r->eax = (r->eax & 0xFFFF0000u) | ax; }
static void Vbe_SetBX(Dpmi_RealModeRegs *r, uint16_t bx) { r->ebx = (r->ebx & 0xFFFF0000u) | bx; }

// The block at ES:DI, or null when it does not lie inside conventional memory.
static uint8_t *Vbe_Block(const Dpmi_RealModeRegs *r, uint32_t size) {
    uint32_t linear = uint32_t(r->es) * 16 + uint16_t(r->edi);
    if (linear + size > Mem_ConventionalSize) {
        return nullptr;
    }
    return Mem_Conventional() + linear;
}

static bool Vbe_KnowsMode(uint16_t mode) { return mode == Vbe_Mode101 && !Pc_Faults.vbeNoMode101; }

// 4F00h: Return VBE Controller Information
static void Vbe_ControllerInfo(Dpmi_RealModeRegs *r) {
    uint8_t *block = Vbe_Block(r, 256);
    if (block == nullptr) {
        Vbe_SetAX(r, Vbe_Failed);
        return;
    }
    memset(block, 0, 256);
    memcpy(block, "VESA", 4);
    Vbe_Put16(block + 4, 0x0200);
    Vbe_Put16(block + 18, uint16_t(Vbe_MemorySize / 65536 + 1)); // TotalMemory, 64 KiB units
    Vbe_SetAX(r, Vbe_Ok);
}

// 4F01h: Return VBE Mode Information
static void Vbe_ModeInfo(Dpmi_RealModeRegs *r) {
    uint16_t mode = uint16_t(r->ecx) & 0x01FF;
    uint8_t *block = Vbe_Block(r, 256);
    if (block == nullptr || !Vbe_KnowsMode(mode)) {
        Vbe_SetAX(r, Vbe_Failed);
        return;
    }
    memset(block, 0, 256);
    // supported, colour, graphics, (bit 1 is set by VBE 1.2+ BIOSes), linear frame buffer
    uint16_t attributes = 0x009B;
    if (Pc_Faults.vbeNoLfbAttribute) {
        attributes &= uint16_t(~0x0080);
    }
    Vbe_Put16(block + 0, attributes);
    block[2] = 0x07;                     // WinAAttributes: exists, readable, writable
    Vbe_Put16(block + 4, 64);            // WinGranularity in KiB
    Vbe_Put16(block + 6, 64);            // WinSize in KiB
    Vbe_Put16(block + 8, 0xA000);        // WinASegment
    Vbe_Put16(block + 16, 640);          // BytesPerScanLine
    Vbe_Put16(block + 18, 640);          // XResolution
    Vbe_Put16(block + 20, 480);          // YResolution
    block[22] = 8;                       // XCharSize
    block[23] = 16;                      // YCharSize
    block[24] = 1;                       // NumberOfPlanes
    block[25] = 8;                       // BitsPerPixel
    block[26] = 1;                       // NumberOfBanks
    block[27] = 4;                       // MemoryModel: packed pixel
    block[29] = 0;                       // NumberOfImagePages: no page beyond the first
    block[30] = 1;                       // Reserved, 1 by definition
    Vbe_Put32(block + 40, Vbe_PhysBase); // PhysBasePtr
    Vbe_SetAX(r,
              Pc_Faults.vbeModeInfoAx >= 0 ? uint16_t(Pc_Faults.vbeModeInfoAx) : uint16_t(Vbe_Ok));
}

// 4F02h: Set VBE Mode
static void Vbe_SetMode(Dpmi_RealModeRegs *r) {
    uint16_t bx = uint16_t(r->ebx);
    uint16_t mode = bx & 0x01FF;
    if (mode == Vbe_ModeText) {
        {
            std::lock_guard<std::mutex> hold(Vbe.lock);
            Vbe.mode = Vbe_ModeText;
            Vbe.lfb = false;
        }
        Text_SetMode3();
        Vbe_SetAX(r, Vbe_Ok);
        return;
    }
    if (!Vbe_KnowsMode(mode)) {
        Vbe_SetAX(r, Vbe_Failed);
        return;
    }
    std::lock_guard<std::mutex> hold(Vbe.lock);
    Vbe.mode = mode;
    Vbe.lfb = (bx & Vbe_LfbBit) != 0;
    if ((bx & Vbe_KeepMemoryBit) == 0) {
        memset(Vbe_Memory, 0, sizeof Vbe_Memory);
    }
    Vbe_SetAX(r, Vbe_Ok);
}

// 4F03h: Return Current VBE Mode
static void Vbe_CurrentMode(Dpmi_RealModeRegs *r) {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    uint16_t bx = Vbe.mode;
    if (Vbe.lfb && !Pc_Faults.vbeCurrentModeNoLfb) {
        bx |= Vbe_LfbBit;
    }
    Vbe_SetBX(r, bx);
    Vbe_SetAX(r, Vbe_Ok);
}

void Vbe_Interrupt10(Dpmi_RealModeRegs *r) {
    uint16_t ax = Vbe_AX(r);
    switch (ax) {
    case 0x4F00:
        Vbe_ControllerInfo(r);
        return;
    case 0x4F01:
        Vbe_ModeInfo(r);
        return;
    case 0x4F02:
        Vbe_SetMode(r);
        return;
    case 0x4F03:
        Vbe_CurrentMode(r);
        return;
    default:
        break;
    }
    if ((ax >> 8) == 0x4F) { // another VBE function: not supported
        Vbe_SetAX(r, Vbe_Failed);
        return;
    }
    // 00h: Set Video Mode (AL). Only mode 03h exists besides the VBE mode.
    if ((ax >> 8) == 0x00 && (ax & 0x7F) == Vbe_ModeText) {
        {
            std::lock_guard<std::mutex> hold(Vbe.lock);
            Vbe.mode = Vbe_ModeText;
            Vbe.lfb = false;
        }
        Text_SetMode3();
    }
}

uint8_t *Vbe_LinearToPointer(uint32_t linear) {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    if (!Vbe.mapped || linear < Vbe_LinearBase || linear - Vbe_LinearBase >= Vbe.mappedSize) {
        return nullptr;
    }
    return Vbe_Memory + (linear - Vbe_LinearBase);
}

int Dpmi_MapPhysicalAddress(Dpmi_MemInfo *info) {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    if (info->address < Vbe_PhysBase || info->size == 0 ||
        uint64_t(info->address - Vbe_PhysBase) + info->size > Vbe_MemorySize) {
        return -1; // only the frame buffer lives above conventional memory
    }
    Vbe.mapped = true;
    Vbe.mappedSize = (info->address - Vbe_PhysBase) + info->size;
    info->address = Vbe_LinearBase + (info->address - Vbe_PhysBase);
    return 0;
}

int Dpmi_FreePhysicalAddressMapping(Dpmi_MemInfo *info) {
    std::lock_guard<std::mutex> hold(Vbe.lock);
    if (!Vbe.mapped || info->address < Vbe_LinearBase) {
        return -1;
    }
    Vbe.mapped = false;
    Vbe.mappedSize = 0;
    return 0;
}

int Dpmi_LockLinearRegion(Dpmi_MemInfo *info) {
    (void)info;
    std::lock_guard<std::mutex> hold(Vbe.lock);
    Vbe.locks++;
    return 0;
}

int Dpmi_UnlockLinearRegion(Dpmi_MemInfo *info) {
    (void)info;
    std::lock_guard<std::mutex> hold(Vbe.lock);
    if (Vbe.locks > 0) {
        Vbe.locks--;
    }
    return 0;
}
