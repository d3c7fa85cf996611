// The notice the window shows in its warning banner until the user
// dismisses it: what happened as a code with its few values, not as a
// sentence. Each side words it in its own place: app_notice_text gives the
// English text the log uses; the window says it in the user's language.
#pragma once
#include <cstddef>
#include <cstdint>

enum rlv_notice_code : uint8_t {
    RLV_NOTICE_NONE = 0,
    RLV_NOTICE_REFLECTOR,          // text: the reflector's error message, as it sent it
    RLV_NOTICE_NO_SOUND_SERVER,    // no sound server answers; the core waits for one
    RLV_NOTICE_MIC_SILENT,         // the microphone gave only digital silence in an over
    RLV_NOTICE_SPEAKER_LOST,       // device: gone; playing on the system default
    RLV_NOTICE_SPEAKER_WAITING,    // device: gone; no output device at all for now
    RLV_NOTICE_MICROPHONE_LOST,    // device: gone; recording from the system default
    RLV_NOTICE_MICROPHONE_WAITING, // device: gone; no input device at all for now
    RLV_NOTICE_KEY_READABLE,       // path: the private key, readable by other users
    RLV_NOTICE_QSY_FOLLOWED,       // tg, from_tg: the selection moved on a QSY request
    RLV_NOTICE_QSY_OFFER_LOCKED,   // tg, from_tg: offered, the talkgroup is locked
    RLV_NOTICE_QSY_OFFER_ASK,      // tg, from_tg: offered, QSY requests are asked about
    RLV_NOTICE_COUNT
};

struct rlv_notice {
    rlv_notice_code code = RLV_NOTICE_NONE;
    uint32_t tg = 0;      // the talkgroup it is about
    uint32_t from_tg = 0; // the talkgroup it moves away from
    char device[256] = "";
    char path[512] = "";
    char text[240] = ""; // words from outside, kept as written
};

// The notice as the log and the control side read it, in English; cut to
// `size` - 1 bytes. Empty for RLV_NOTICE_NONE.
void app_notice_text(const rlv_notice *notice, char *out, size_t size);

// The same notice: code and values alike.
bool app_notice_same(const rlv_notice *a, const rlv_notice *b);

// A notice about a lost device (speaker or microphone, either way).
bool app_notice_is_device_loss(rlv_notice_code code);
