// Resolving a configured device name against the devices the backend lists.
#include "audio/audio_device.h"
#include "base/log.h"
#include "base/text.h"

#include <cstring>

bool audio_is_default_name(const char *name) {
    return !name || !name[0] || equal_nocase(name, "default");
}

// Three separate passes, so that a better match late in the list beats a weaker one before it:
// exact id, then whole name, then part of a name. For "usb", a device named "USB" wins over an
// earlier "USB Headset". Within a pass the first listed wins.
int audio_find_in_list(const rlv_devinfo *list, int n, const char *wanted) {
    if (!list || !wanted || !wanted[0]) return -1;
    for (int i = 0; i < n; i++)
        if (strcmp(list[i].id, wanted) == 0) return i;
    for (int i = 0; i < n; i++)
        if (equal_nocase(list[i].name, wanted)) return i;
    for (int i = 0; i < n; i++)
        if (contains_nocase(list[i].name, wanted)) return i;
    return -1;
}

int audio_match_in_list(rlv_audio_dir direction, const rlv_devinfo *list, int n, const char *wanted,
                        rlv_devinfo *out) {
    *out = rlv_devinfo{};
    if (!list || n <= 0) return 0;
    // Entry 0 stands in when no device is flagged as default.
    int def = 0;
    for (int i = 0; i < n; i++)
        if (list[i].is_default) {
            def = i;
            break;
        }
    if (audio_is_default_name(wanted)) {
        *out = list[def];
        // The empty id leaves the choice of device to the sound system, while the name still tells
        // which one that was when listed.
        out->id[0] = '\0';
        return 0;
    }
    const int found = audio_find_in_list(list, n, wanted);
    if (found >= 0) {
        *out = list[found];
        return 1;
    }
    log_warn("no %s device matches \"%s\" — using the system default (%s)",
             audio_direction_word(direction), wanted, list[def].name);
    *out = list[def];
    out->id[0] = '\0';
    return 0;
}

// Returns 1 only when the wanted device was found; a default, a failed start and an empty list all
// give 0.
int audio_match_device(rlv_audio_dir direction, const char *wanted, rlv_devinfo *out) {
    // The sides open after the sound system is up; brought up here, it may
    // wait for the server's first answer.
    if (audio_init() != 0) {
        *out = rlv_devinfo{};
        return 0;
    }
    const std::vector<rlv_devinfo> list = audio_devices(direction);
    if (list.empty()) {
        *out = rlv_devinfo{};
        return 0;
    }
    return audio_match_in_list(direction, list.data(), (int)list.size(), wanted, out);
}
