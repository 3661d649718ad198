// The programmable interval timer, channel 0, and the I/O port bus.
//
// Facts relied on: the PIT counts 1193180 Hz down from its divisor, a divisor of 0 meaning
// 65536; a control word at 43h with bits 7-6 = channel, 5-4 = access (11b: low byte then high
// byte), 3-1 = mode, 0 = BCD selects what the following writes to 40h load; the new divisor takes
// effect once both bytes are written.
#include <mutex>

#include "platform/dos.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum { Port_LogSize = 256 };

static struct {
    std::mutex lock;
    uint32_t divisor; // 1 to 65536
    int access;       // 1 low byte only, 2 high byte only, 3 low then high
    bool highNext;    // the next write of access 3 is the high byte
    uint8_t low;
    Pc_PortWrite log[Port_LogSize];
    int logged; // entries written since the last clear, may exceed the log's size
} Pit;

void Pit_Reset() {
    std::lock_guard<std::mutex> hold(Pit.lock);
    Pit.divisor = 65536;
    Pit.access = 3;
    Pit.highNext = false;
    Pit.low = 0;
    Pit.logged = 0;
}

static void Pit_Load(uint32_t value) { Pit.divisor = value == 0 ? 65536 : value; }

void Pit_PortWrite(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x43: // control word
        if ((value >> 6) != 0) {
            return; // channels 1 and 2 and the read-back command do not concern the tick
        }
        if (((value >> 4) & 3) == 0) {
            return; // counter latch command
        }
        Pit.access = (value >> 4) & 3;
        Pit.highNext = false;
        return;
    case 0x40: // channel 0 data
        if (Pit.access == 1) {
            Pit_Load(value);
        } else if (Pit.access == 2) {
            Pit_Load(uint32_t(value) << 8);
        } else if (!Pit.highNext) {
            Pit.low = value;
            Pit.highNext = true;
        } else {
            Pit_Load(uint32_t(value) << 8 | Pit.low);
            Pit.highNext = false;
        }
        return;
    default:
        return;
    }
}

uint32_t Pc_TimerDivisor() {
    std::lock_guard<std::mutex> hold(Pit.lock);
    return Pit.divisor;
}

double Pc_TimerTicksPerSecond() { return 1193180.0 / Pc_TimerDivisor(); }

void PortWrite8(uint16_t port, uint8_t value) {
    {
        std::lock_guard<std::mutex> hold(Pit.lock);
        Pit.log[Pit.logged % Port_LogSize] = Pc_PortWrite{port, value};
        Pit.logged++;
        if (port >= 0x40 && port <= 0x43) {
            Pit_PortWrite(port, value);
        }
    }
    if (port >= 0x3C7 && port <= 0x3C9) {
        Dac_PortWrite(port, value);
    }
}

uint8_t PortRead8(uint16_t port) {
    if (port >= 0x3C7 && port <= 0x3C9) {
        return Dac_PortRead(port);
    }
    return 0xFF; // nothing answers: the bus floats high
}

int Pc_PortLogCount() {
    std::lock_guard<std::mutex> hold(Pit.lock);
    return Pit.logged < Port_LogSize ? Pit.logged : Port_LogSize;
}

Pc_PortWrite Pc_PortLogEntry(int index) {
    std::lock_guard<std::mutex> hold(Pit.lock);
    int first = Pit.logged < Port_LogSize ? 0 : Pit.logged - Port_LogSize;
    return Pit.log[(first + index) % Port_LogSize];
}

void Pc_PortLogClear() {
    std::lock_guard<std::mutex> hold(Pit.lock);
    Pit.logged = 0;
}
