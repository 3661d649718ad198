// The protected-mode DOS machine the program runs on: DPMI host, BIOS and driver calls, ports,
// interrupts, files and directories. Every call works as its DOS, DPMI 0.9 or BIOS namesake.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// DPMI host
// ---------------------------------------------------------------------------------------------

// Real-mode register record of DPMI 0300h, in the published layout.
struct Dpmi_RealModeRegs {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};

// The three selectors of the program: code, data, and the data alias that interrupt code loads.
uint16_t Dpmi_CodeSelector();
uint16_t Dpmi_DataSelector();
uint16_t Dpmi_DataAliasSelector();

// 0008h Set Segment Limit; the limit as LSL reports it. Near pointers work while the data
// selector's limit is 4 GB (FFFFFFFFh). 0 on success, -1 on failure.
int Dpmi_SetSegmentLimit(uint16_t selector, uint32_t limit);
uint32_t Dpmi_GetSegmentLimit(uint16_t selector);

// The program's near pointer to a linear address (the conventional base added), or null while
// near pointers are off or nothing is mapped there. Conventional memory is linear 0 to FFFFFh.
uint8_t *Dpmi_NearPointer(uint32_t linear);

// 0300h Simulate Real Mode Interrupt: INT 10h (video BIOS) and INT 21h (DOS) are emulated.
// 0 on success, -1 when the call itself fails; the results are in regs.
int Dpmi_SimulateRealModeInterrupt(uint8_t vector, Dpmi_RealModeRegs *regs);

// 0100h Allocate DOS Memory Block / 0101h Free DOS Memory Block. 0 on success, -1 on failure.
int Dpmi_AllocateDosMemory(uint16_t paragraphs, uint16_t *segment, uint16_t *selector);
int Dpmi_FreeDosMemory(uint16_t selector);

// Memory info record of 0800h/0801h and 0600h/0601h: handle, size in bytes, address.
struct Dpmi_MemInfo {
    uint32_t handle;
    uint32_t size;
    uint32_t address;
};

// 0800h Physical Address Mapping (address: physical in, linear out); 0801h frees it.
int Dpmi_MapPhysicalAddress(Dpmi_MemInfo *info);
int Dpmi_FreePhysicalAddressMapping(Dpmi_MemInfo *info);
// 0600h Lock Linear Region / 0601h Unlock Linear Region.
int Dpmi_LockLinearRegion(Dpmi_MemInfo *info);
int Dpmi_UnlockLinearRegion(Dpmi_MemInfo *info);

// A protected-mode interrupt vector: selector and offset of the handler. The offset of a
// procedure of the program is its address (see Dpmi_OffsetOf).
struct Dpmi_PMVector {
    uintptr_t offset;
    uint16_t selector;
};
typedef void (*Dpmi_Procedure)(void);
uintptr_t Dpmi_OffsetOf(Dpmi_Procedure procedure);

// 0204h Get / 0205h Set Protected Mode Interrupt Vector. 0 on success, -1 on failure.
int Dpmi_GetProtectedModeVector(uint8_t vector, Dpmi_PMVector *out);
int Dpmi_SetProtectedModeVector(uint8_t vector, const Dpmi_PMVector *in);

// Interrupt wrapper: turns the procedure that `vector` describes into an interrupt handler
// with a stack of its own that saves all registers, loads the program's data selectors and is
// never re-entered (a tick that falls while it runs does not call the procedure again). On
// success `vector` describes the wrapper's entry point. 0 on success, -1 on failure.
int Dpmi_AllocateIretWrapper(Dpmi_PMVector *vector);
int Dpmi_FreeIretWrapper(Dpmi_PMVector *vector);

// ---------------------------------------------------------------------------------------------
// Processor and ports
// ---------------------------------------------------------------------------------------------

// CLI / STI. While interrupts are off no interrupt handler runs; a timer tick that falls in
// between is held pending and delivered at STI (several collapse into one, as the PIC latches
// one request).
void DisableInterrupts();
void EnableInterrupts();

// HLT: waits until the next timer tick has been delivered, so that a polling loop costs no time.
void WaitForInterrupt();

// OUT / IN on an I/O port: the PIT (40h-43h) and the VGA DAC (3C7h-3C9h) are emulated.
void PortWrite8(uint16_t port, uint8_t value);
uint8_t PortRead8(uint16_t port);

// ---------------------------------------------------------------------------------------------
// Mouse driver (INT 33h issued from protected mode)
// ---------------------------------------------------------------------------------------------

struct Dos_MouseRegs {
    uint16_t ax, bx, cx, dx;
};
void Dos_CallMouseDriver(Dos_MouseRegs *regs);

// ---------------------------------------------------------------------------------------------
// DOS: break handling, files and directories
// ---------------------------------------------------------------------------------------------

// Ctrl-Break and Ctrl-C: 0 means neither ends the program, 1 gives them back to the runtime.
void Dos_SetBreakHandling(int enabled);

// INT 21h 68h Commit File: flushes the stream and writes the file's data to the disk.
// 0 on success, -1 on failure.
int Dos_CommitFile(FILE *file);

// A directory being read. Entries come with "." and ".." first, then the others by name.
// Names are in code page 437: the host's names are shown there with '?' for each character
// that has no place in it, and every call below that takes a name finds the host's file again.
struct Dos_Dir;
struct Dos_DirEntry {
    char d_name[256];   // as DOS shows it
    char HostName[256]; // byte for byte as the host keeps it
};
Dos_Dir *Dos_OpenDir(const char *path);
// Dos_OpenDir of a folder named by the host's path (harmola-tune's, which needs no mapping).
Dos_Dir *Dos_OpenHostDir(const char *hostPath);
Dos_DirEntry *Dos_ReadDir(Dos_Dir *dir); // null at the end
void Dos_CloseDir(Dos_Dir *dir);

// The current directory as drive, colon and "/"-separated path ("C:/" at the root), cut to fit
// `size` bytes with its NUL. 0 on success, -1 on failure.
int Dos_GetCurrentDirectory(char *buffer, int size);

// INT 21h 43h: the attribute word of a file (10h for a directory), -1 (all bits) on failure.
int Dos_GetFileAttributes(const char *name);
enum { Dos_AttrReadOnly = 0x01, Dos_AttrDirectory = 0x10, Dos_AttrArchive = 0x20 };

// INT 21h 3Bh Change Directory. 0 on success, -1 on failure (the directory stays).
int Dos_ChangeDirectory(const char *name);

// The host's path of a DOS name (relative or absolute), for opening the file it names: a name
// with '?' is matched against its folder's names as DOS shows them. Cut to fit `size` bytes.
void Dos_HostPath(const char *name, char *host, int size);
