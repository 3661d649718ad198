// The VGA DAC: the 256-colour table of the graphics screen.
//
// Facts relied on: writing an index to 3C8h starts a write at that entry; each three writes to
// 3C9h set its red, green and blue (6 bits each, the top two bits ignored) and then move on to the
// next entry. 3C7h starts a read the same way, and reads of 3C9h return the values.
#include <cstring>
#include <mutex>

#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

static struct {
    std::mutex lock;
    uint8_t rgb[256][3];
    uint8_t writeIndex, writeComponent;
    uint8_t readIndex, readComponent;
} Dac;

void Dac_Reset() {
    std::lock_guard<std::mutex> hold(Dac.lock);
    memset(Dac.rgb, 0, sizeof Dac.rgb);
    Dac.writeIndex = Dac.writeComponent = 0;
    Dac.readIndex = Dac.readComponent = 0;
}

void Dac_PortWrite(uint16_t port, uint8_t value) {
    std::lock_guard<std::mutex> hold(Dac.lock);
    switch (port) {
    case 0x3C7: // read index
        Dac.readIndex = value;
        Dac.readComponent = 0;
        break;
    case 0x3C8: // write index
        Dac.writeIndex = value;
        Dac.writeComponent = 0;
        break;
    case 0x3C9: // data
        Dac.rgb[Dac.writeIndex][Dac.writeComponent] = value & 0x3F;
        if (++Dac.writeComponent == 3) {
            Dac.writeComponent = 0;
            Dac.writeIndex++; // wraps from 255 to 0, as the hardware does
        }
        break;
    default:
        break;
    }
}

uint8_t Dac_PortRead(uint16_t port) {
    std::lock_guard<std::mutex> hold(Dac.lock);
    if (port == 0x3C8) {
        return Dac.writeIndex;
    }
    if (port != 0x3C9) {
        return 0xFF;
    }
    uint8_t value = Dac.rgb[Dac.readIndex][Dac.readComponent];
    if (++Dac.readComponent == 3) {
        Dac.readComponent = 0;
        Dac.readIndex++;
    }
    return value;
}

void Pc_ReadDac(uint8_t rgb[768]) {
    std::lock_guard<std::mutex> hold(Dac.lock);
    memcpy(rgb, Dac.rgb, 768);
}
