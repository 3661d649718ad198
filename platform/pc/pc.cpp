// Power-on of the emulated PC and its fault knobs.
#include "platform/pc/pc.h"

#include "platform/pc/devices.h"

Pc_FaultKnobs Pc_Faults = {false, false, false, -1, false, false, false};

void Pc_Reset() {
    Pc_Faults = Pc_FaultKnobs{false, false, false, -1, false, false, false};
    Mem_Reset();
    Vbe_Reset();
    Dac_Reset();
    Text_Reset();
    Kbd_Reset();
    Mouse_Reset();
    Pit_Reset();
    Cpu_Reset();
}
