// What a sound system provides to the device layer (audio_device.cpp): the
// sound system's own side of a device record, opened, run and closed.
#pragma once
#include "audio/audio_device.h"

#include <cstddef>

struct rlv_audio_backend {
    const char *name; // the readable name, e.g. "PulseAudio"
    // Brings the backend up: 0, or -1 when it cannot work at all. With
    // `wait` the server's first answer is waited for (a while); without, it
    // is asked for and the call returns at once. A sound server that is not
    // there yet is asked for again and again (`connected` says when).
    int (*init)(bool wait);
    void (*shutdown)();
    bool (*connected)();
    int (*list)(rlv_audio_dir direction, rlv_devinfo *out, int max);
    // The default device's readable name, "" when the system does not say.
    void (*default_name)(rlv_audio_dir direction, char *out, size_t size);
    // Opens the sound system's device for the record's id and direction
    // (stopped). `confirm`: wait until the sound system has said yes.
    int (*open)(rlv_audio_dev *dev, bool confirm);
    void (*close)(rlv_audio_dev *dev);
    int (*start)(rlv_audio_dev *dev); // runs an opened device: 0 or -1
    void (*pause)(rlv_audio_dev *dev);
    bool (*present)(const rlv_audio_dev *dev);
    bool (*lost)(const rlv_audio_dev *dev);
    // Hands due playback to the sound system.
    void (*pump)(rlv_audio_dev *dev);
    // Device list changes: a descriptor to watch (-1: the loop's own
    // descriptors carry them) and the RLV_DEVICES_* bits reported since the
    // last call.
    int (*events_fd)();
    int (*take_events)();
};

extern const rlv_audio_backend rlv_pulse_backend;
