// The processor's interrupt flag, the protected-mode vector of interrupt 1Ch and the DPMI
// host's interrupt wrappers: how a timer tick reaches the program's handler.
//
// Facts relied on: IRQ 0 raises interrupt 1Ch on every tick; CLI holds interrupts back and the
// PIC latches one pending request per line, delivered after STI; an interrupt gate clears the
// interrupt flag, so a handler is not interrupted by the next tick.
// The tick can come from any thread (a backend's tick thread). One lock stands for the
// interrupt flag: it is held while interrupts are off and while a handler runs, so a tick
// that finds it taken stays pending and is delivered by whoever lets it go.
#include <atomic>
#include <mutex>

#include "platform/dos.h"
#include "platform/host.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum : uint16_t { Cpu_BiosSelector = 0x0008, Cpu_WrapperSelector = 0x00C7 };
enum { Cpu_Wrappers = 4 };

struct Cpu_Wrapper {
    bool used;
    uintptr_t procedure;
    bool busy;
};

static struct {
    std::mutex flag; // held: interrupts off, or a handler runs
    std::atomic<bool> pending;
    std::atomic<uint32_t> delivered;
    std::mutex vectorLock;
    Dpmi_PMVector vector1C;
    Cpu_Wrapper wrappers[Cpu_Wrappers];
} Cpu;

static thread_local bool Cpu_HoldsFlag; // this thread has interrupts off or runs a handler
static thread_local bool Cpu_InHandler; // CLI and STI inside a handler change nothing

void Cpu_Reset() {
    std::lock_guard<std::mutex> hold(Cpu.vectorLock);
    Cpu.pending = false;
    Cpu.delivered = 0;
    Cpu.vector1C.offset = 0; // the BIOS's own handler, a bare IRET
    Cpu.vector1C.selector = Cpu_BiosSelector;
    for (Cpu_Wrapper &w : Cpu.wrappers) {
        w = Cpu_Wrapper{};
    }
}

uintptr_t Dpmi_OffsetOf(Dpmi_Procedure procedure) { return reinterpret_cast<uintptr_t>(procedure); }

int Dpmi_GetProtectedModeVector(uint8_t vector, Dpmi_PMVector *out) {
    if (vector != 0x1C) {
        return -1; // the program hooks nothing else
    }
    std::lock_guard<std::mutex> hold(Cpu.vectorLock);
    *out = Cpu.vector1C;
    return 0;
}

int Dpmi_SetProtectedModeVector(uint8_t vector, const Dpmi_PMVector *in) {
    if (vector != 0x1C) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(Cpu.vectorLock);
    Cpu.vector1C = *in;
    return 0;
}

int Dpmi_AllocateIretWrapper(Dpmi_PMVector *vector) {
    std::lock_guard<std::mutex> hold(Cpu.vectorLock);
    for (int i = 0; i < Cpu_Wrappers; i++) {
        if (!Cpu.wrappers[i].used) {
            Cpu.wrappers[i].used = true;
            Cpu.wrappers[i].procedure = vector->offset;
            Cpu.wrappers[i].busy = false;
            vector->offset = uintptr_t(i);
            vector->selector = Cpu_WrapperSelector;
            return 0;
        }
    }
    return -1;
}

int Dpmi_FreeIretWrapper(Dpmi_PMVector *vector) {
    std::lock_guard<std::mutex> hold(Cpu.vectorLock);
    if (vector->selector != Cpu_WrapperSelector || vector->offset >= Cpu_Wrappers ||
        !Cpu.wrappers[vector->offset].used) {
        return -1;
    }
    Cpu.wrappers[vector->offset].used = false;
    return 0;
}

// Runs interrupt 1Ch through its vector; the caller holds the interrupt flag.
static void Cpu_Interrupt1C() {
    Dpmi_Procedure procedure = nullptr;
    Cpu_Wrapper *wrapper = nullptr;
    {
        std::lock_guard<std::mutex> hold(Cpu.vectorLock);
        Dpmi_PMVector v = Cpu.vector1C;
        if (v.selector == Cpu_WrapperSelector && v.offset < Cpu_Wrappers &&
            Cpu.wrappers[v.offset].used) {
            wrapper = &Cpu.wrappers[v.offset];
            if (wrapper->busy) {
                return; // the wrapper is never re-entered
            }
            wrapper->busy = true;
            procedure = reinterpret_cast<Dpmi_Procedure>(wrapper->procedure);
        } else if (v.selector == Dpmi_CodeSelector() && v.offset != 0) {
            procedure = reinterpret_cast<Dpmi_Procedure>(v.offset);
        }
    }
    Cpu.delivered++;
    if (procedure != nullptr) {
        procedure();
    }
    if (wrapper != nullptr) {
        std::lock_guard<std::mutex> hold(Cpu.vectorLock);
        wrapper->busy = false;
    }
}

// Delivers the pending tick if interrupts are on and no handler runs.
static void Cpu_DeliverPending() {
    if (Cpu_HoldsFlag) {
        return; // interrupts are off on this thread, or this thread is in the handler
    }
    while (Cpu.pending.load()) {
        if (!Cpu.flag.try_lock()) {
            return; // whoever holds the flag delivers it when letting go
        }
        Cpu_HoldsFlag = true;
        if (Cpu.pending.exchange(false)) {
            Cpu_InHandler = true;
            Cpu_Interrupt1C();
            Cpu_InHandler = false;
        }
        Cpu_HoldsFlag = false;
        Cpu.flag.unlock();
    }
}

void Pc_TimerTick() {
    Cpu.pending = true;
    Cpu_DeliverPending();
}

uint32_t Pc_TimerTicksDelivered() { return Cpu.delivered.load(); }

void DisableInterrupts() {
    if (Cpu_HoldsFlag || Cpu_InHandler) {
        return; // already off
    }
    Cpu.flag.lock();
    Cpu_HoldsFlag = true;
}

void EnableInterrupts() {
    if (!Cpu_HoldsFlag || Cpu_InHandler) {
        return;
    }
    Cpu_HoldsFlag = false;
    Cpu.flag.unlock();
    Cpu_DeliverPending();
}

void WaitForInterrupt() { Host_WaitForTick(); }
