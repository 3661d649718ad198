// The 640x480, 256-colour VESA 2.0 graphics screen: mode switch, linear frame buffer, line table.
#include "graphics/vesa2.h"

#include <cstring>

// Switches the display through the video BIOS and makes its memory addressable. Vesa2_ChangeMode
// queries the mode into Vesa2_Info, sets it, reads it back, then maps and locks the frame buffer.
// Vesa2_mi, Vesa2_LFB and yOffsets change only once all of that has succeeded, and Vesa2_Done
// needs the stored mapping to release it.
uint8_t Vesa2_Info[256];
Dpmi_MemInfo Vesa2_mi;
uint8_t *Vesa2_LFB;
int32_t yOffsets[480];

enum : uint16_t {
    VbeSuccess = 0x004F,
    LinearFrameBufferBit = 0x4000,
    AttrSupported = 0x0001,
    AttrLinearFrameBuffer = 0x0080,
};

// Low byte first: 0x80 followed by 0x02 gives 0x0280, or 640.
static unsigned InfoWord(int at) { return Vesa2_Info[at] | Vesa2_Info[at + 1] << 8; }

static uint32_t InfoLong(int at) {
    return InfoWord(at) | static_cast<uint32_t>(InfoWord(at + 2)) << 16;
}

static int CallVideoBios(Dpmi_RealModeRegs *regs) {
    return Dpmi_SimulateRealModeInterrupt(0x10, regs);
}

int Vesa2_GetModeInfo(uint16_t mode) {
    uint16_t segment = 0;
    uint16_t selector = 0;
    // The real-mode BIOS needs a buffer it can reach by segment and offset; 16 paragraphs of 16
    // bytes match the 256 of Vesa2_Info.
    if (Dpmi_AllocateDosMemory(16, &segment, &selector) != 0) {
        return 1;
    }
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F01;
    regs.ecx = mode;
    regs.es = segment;
    regs.edi = 0;
    int result = 1;
    if (CallVideoBios(&regs) == 0 && (regs.eax & 0xFF00) == 0) {
        // A real-mode segment counts 16-byte units, so 0x1234 becomes linear address 0x12340.
        const uint8_t *block = Dpmi_NearPointer(static_cast<uint32_t>(segment) * 16);
        if (block != nullptr) {
            std::memcpy(Vesa2_Info, block, sizeof Vesa2_Info);
            result = 0;
        }
    }
    // Freed on success and failure alike, and only after the block has been copied out.
    Dpmi_FreeDosMemory(selector);
    return result;
}

int Vesa2_ChangeMode(uint16_t mode) {
    if (Vesa2_GetModeInfo(mode) != 0) {
        return 1;
    }
    const unsigned attributes = InfoWord(0);
    if ((attributes & AttrSupported) == 0 || (attributes & AttrLinearFrameBuffer) == 0) {
        return 1;
    }
    // Mode 0x101 becomes 0x4101, and the read-back below must report the same number, linear bit
    // included.
    const uint16_t linearMode = static_cast<uint16_t>(mode + LinearFrameBufferBit);
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F02;
    regs.ebx = linearMode;
    if (CallVideoBios(&regs) != 0 || (regs.eax & 0xFFFF) != VbeSuccess) {
        return 1;
    }
    regs = {};
    regs.eax = 0x4F03;
    if (CallVideoBios(&regs) != 0 || (regs.eax & 0xFFFF) != VbeSuccess ||
        (regs.ebx & 0xFFFF) != linearMode) {
        return 1;
    }
    const unsigned xResolution = InfoWord(18);
    const unsigned yResolution = InfoWord(20);
    // One byte per pixel: 640 by 480 takes 307200 bytes.
    Dpmi_MemInfo mapping = {0, static_cast<uint32_t>(xResolution * yResolution), InfoLong(40)};
    // Without a mapping there is no frame buffer to draw into; a region that cannot be locked
    // could be paged out under the pointer's interrupt handler.
    if (Dpmi_MapPhysicalAddress(&mapping) != 0) {
        return 1;
    }
    if (Dpmi_LockLinearRegion(&mapping) != 0) {
        Dpmi_FreePhysicalAddressMapping(&mapping);
        return 1;
    }
    uint8_t *frameBuffer = Dpmi_NearPointer(mapping.address);
    if (frameBuffer == nullptr) {
        Dpmi_UnlockLinearRegion(&mapping);
        Dpmi_FreePhysicalAddressMapping(&mapping);
        return 1;
    }
    Vesa2_mi = mapping;
    Vesa2_LFB = frameBuffer;
    for (int y = 0; y < 480; y++) {
        // Row 2 of a 640-wide mode starts at 1280.
        yOffsets[y] = static_cast<int32_t>(y * xResolution);
    }
    return 0;
}

void Vesa2_Done() {
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x0003;
    CallVideoBios(&regs);
    // Unlocking comes before unmapping, as the region must still exist.
    Dpmi_UnlockLinearRegion(&Vesa2_mi);
    Dpmi_FreePhysicalAddressMapping(&Vesa2_mi);
    Vesa2_LFB = nullptr;
    std::memset(yOffsets, 0, sizeof yOffsets);
}
