// Ending a transmission when the transmit path is not linked in: stop the
// capture device and clear the flag. The transmit path's own app_tx_stop
// (with its end-of-over datagram and "TX OFF" line) replaces this one at link
// time; this file goes away when it lands.
#include "app.h"
#include "app_audio.h"
#include "audio_device.h"

__attribute__((weak)) void app_tx_stop(rlv_app *core, const char *) {
    core->transmitting.store(0);
    if (core->input_dev) audio_device_stop(core->input_dev);
}
