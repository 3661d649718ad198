// Conventional memory, the program's selectors and DOS memory blocks of the DPMI host.
//
// Facts relied on:
// - conventional memory is linear 00000h-FFFFFh; a real-mode segment s starts at s * 16;
// - DPMI 0100h hands out blocks in paragraphs (16 bytes) with a segment and a selector;
// - near pointers (DJGPP's __djgpp_nearptr_enable) work by raising the data selector's limit to
//   4 GB (0008h); then linear address + conventional base is an ordinary pointer.
#include <cstring>
#include <mutex>

#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum : uint16_t { Sel_Code = 0x00A7, Sel_Data = 0x00AF, Sel_DataAlias = 0x00B7 };
enum : uint32_t { Mem_ProgramLimit = 0x003FFFFF };
// DOS blocks come from the free conventional memory above the program's real-mode stub.
enum : uint16_t { Mem_FirstFreeSegment = 0x1000, Mem_EndSegment = 0xA000 };
enum { Mem_MaxBlocks = 32 };

struct Mem_Block {
    uint16_t segment;
    uint16_t paragraphs;
    uint16_t selector; // 0: slot free
};

static struct {
    std::mutex lock;
    uint32_t limits[3]; // code, data, data alias
    Mem_Block blocks[Mem_MaxBlocks];
    uint16_t nextSelector;
} Mem;

static uint8_t Mem_Bytes[Mem_ConventionalSize];

uint8_t *Mem_Conventional() { return Mem_Bytes; }

void Mem_Reset() {
    std::lock_guard<std::mutex> hold(Mem.lock);
    memset(Mem_Bytes, 0, sizeof Mem_Bytes);
    for (uint32_t &limit : Mem.limits) {
        limit = Mem_ProgramLimit;
    }
    memset(Mem.blocks, 0, sizeof Mem.blocks);
    Mem.nextSelector = 0x0100;
}

static int Mem_SelectorSlot(uint16_t selector) {
    switch (selector) {
    case Sel_Code:
        return 0;
    case Sel_Data:
        return 1;
    case Sel_DataAlias:
        return 2;
    default:
        return -1;
    }
}

uint16_t Dpmi_CodeSelector() { return Sel_Code; }
uint16_t Dpmi_DataSelector() { return Sel_Data; }
uint16_t Dpmi_DataAliasSelector() { return Sel_DataAlias; }

int Dpmi_SetSegmentLimit(uint16_t selector, uint32_t limit) {
    std::lock_guard<std::mutex> hold(Mem.lock);
    int slot = Mem_SelectorSlot(selector);
    if (slot < 0) {
        return -1;
    }
    Mem.limits[slot] = limit;
    return 0;
}

uint32_t Dpmi_GetSegmentLimit(uint16_t selector) {
    std::lock_guard<std::mutex> hold(Mem.lock);
    int slot = Mem_SelectorSlot(selector);
    return slot < 0 ? 0 : Mem.limits[slot];
}

int Mem_NearPointersOn() {
    std::lock_guard<std::mutex> hold(Mem.lock);
    return Mem.limits[1] == 0xFFFFFFFFu;
}

uint8_t *Dpmi_NearPointer(uint32_t linear) {
    if (!Mem_NearPointersOn()) {
        return nullptr;
    }
    if (linear < Mem_ConventionalSize) {
        return Mem_Bytes + linear;
    }
    return Vbe_LinearToPointer(linear);
}

int Dpmi_AllocateDosMemory(uint16_t paragraphs, uint16_t *segment, uint16_t *selector) {
    std::lock_guard<std::mutex> hold(Mem.lock);
    if (Pc_Faults.dosAllocFails || paragraphs == 0) {
        return -1;
    }
    // First fit between the blocks in use, kept in no particular order.
    uint32_t candidate = Mem_FirstFreeSegment;
    for (;;) {
        bool moved = false;
        for (const Mem_Block &b : Mem.blocks) {
            if (b.selector != 0 && candidate < uint32_t(b.segment) + b.paragraphs &&
                candidate + paragraphs > b.segment) {
                candidate = uint32_t(b.segment) + b.paragraphs;
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
    }
    if (candidate + paragraphs > Mem_EndSegment) {
        return -1;
    }
    for (Mem_Block &b : Mem.blocks) {
        if (b.selector == 0) {
            b.segment = uint16_t(candidate);
            b.paragraphs = paragraphs;
            b.selector = Mem.nextSelector;
            Mem.nextSelector = uint16_t(Mem.nextSelector + 8);
            if (Mem.nextSelector < 0x0100) {
                Mem.nextSelector = 0x0100;
            }
            *segment = b.segment;
            *selector = b.selector;
            return 0;
        }
    }
    return -1;
}

int Dpmi_FreeDosMemory(uint16_t selector) {
    std::lock_guard<std::mutex> hold(Mem.lock);
    for (Mem_Block &b : Mem.blocks) {
        if (b.selector != 0 && b.selector == selector) {
            b.selector = 0;
            return 0;
        }
    }
    return -1;
}

int Dpmi_SimulateRealModeInterrupt(uint8_t vector, Dpmi_RealModeRegs *regs) {
    if (Pc_Faults.realModeCallFails) {
        return -1;
    }
    switch (vector) {
    case 0x10: // video BIOS
        Vbe_Interrupt10(regs);
        return 0;
    case 0x21: // DOS
        Dos_Interrupt21(regs);
        return 0;
    default: // nothing else is installed: the call returns with the registers unchanged
        return 0;
    }
}
