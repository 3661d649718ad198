// The keyboard: the BIOS type-ahead buffer and the DOS key read on top of it.
//
// Facts relied on: the BIOS buffer holds 15 keys as words (scan code high, character low); a
// key that comes when it is full is lost. INT 21h 07h (direct input without echo) waits for a key
// and returns its character; an extended key (character 0) returns 0 and leaves its scan code
// for the next call, which returns it without waiting.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum { Kbd_Slots = 16 }; // one slot stays empty, as in the BIOS ring

static struct {
    std::mutex lock;
    std::condition_variable arrived;
    uint16_t ring[Kbd_Slots];
    int head, tail;
    bool secondByte; // the scan code of an extended key is still to be read
    uint8_t scan;
} Kbd;

void Kbd_Reset() {
    std::lock_guard<std::mutex> hold(Kbd.lock);
    Kbd.head = Kbd.tail = 0;
    Kbd.secondByte = false;
    Kbd.scan = 0;
}

static int Kbd_Count() { return (Kbd.tail - Kbd.head + Kbd_Slots) % Kbd_Slots; }

int Pc_KeyPush(uint8_t ascii, uint8_t scan) {
    {
        std::lock_guard<std::mutex> hold(Kbd.lock);
        if (Kbd_Count() == Kbd_Slots - 1) {
            return -1;
        }
        Kbd.ring[Kbd.tail] = uint16_t(scan << 8 | ascii);
        Kbd.tail = (Kbd.tail + 1) % Kbd_Slots;
    }
    Kbd.arrived.notify_all();
    return 0;
}

int Pc_KeyCount() {
    std::lock_guard<std::mutex> hold(Kbd.lock);
    return Kbd_Count();
}

int Pc_KeyWaitFor(int milliseconds) {
    std::unique_lock<std::mutex> hold(Kbd.lock);
    return Kbd.arrived.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                [] { return Kbd_Count() > 0 || Kbd.secondByte; });
}

int Kbd_Waiting() {
    std::lock_guard<std::mutex> hold(Kbd.lock);
    return Kbd.secondByte || Kbd_Count() > 0;
}

uint8_t Kbd_ReadNoEcho() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(Kbd.lock);
            if (Kbd.secondByte) {
                Kbd.secondByte = false;
                return Kbd.scan;
            }
            if (Kbd_Count() > 0) {
                uint16_t word = Kbd.ring[Kbd.head];
                Kbd.head = (Kbd.head + 1) % Kbd_Slots;
                uint8_t ascii = uint8_t(word);
                if (ascii == 0 || ascii == 0xE0) { // extended key (0E0h: the grey keys)
                    Kbd.secondByte = true;
                    Kbd.scan = uint8_t(word >> 8);
                    return 0;
                }
                return ascii;
            }
        }
        Host_WaitForKey();
    }
}

int Con_KeyWaiting() { return Kbd_Waiting(); }

int Con_ReadKey() {
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x0700;
    Dpmi_SimulateRealModeInterrupt(0x21, &regs);
    return int(regs.eax & 0xFF);
}
