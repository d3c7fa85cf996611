/*
 * Words a notice in English from its code and values, and compares or sorts notices by them. One
 * sentence is chosen per code, and just the fields that code uses are read, so the rest may keep
 * their defaults. Nothing is kept between calls: the results depend on the arguments alone.
 */
#include "core/app_notice.h"

#include <cstdio>
#include <cstring>

void app_notice_text(const rlv_notice *n, char *out, size_t size) {
    // A size of 0 has no room even for the terminator, so `out` is left untouched.
    if (size == 0) return;
    // Codes without a sentence, and values outside the enum, leave this empty string as the
    // result.
    out[0] = '\0';
    // Long device names and paths are cut, not the end of the sentence.
    switch (n->code) {
    case RLV_NOTICE_NONE:
    case RLV_NOTICE_COUNT:
        break;
    case RLV_NOTICE_REFLECTOR:
        // The text is an argument and not the format, so a percent sign in it is printed as it
        // stands.
        snprintf(out, size, "%s", n->text);
        break;
    case RLV_NOTICE_NO_SOUND_SERVER:
        snprintf(out, size,
                 "No sound: no sound server (PulseAudio or PipeWire) is running. Waiting for one "
                 "to start.");
        break;
    case RLV_NOTICE_MIC_SILENT:
        snprintf(out, size,
                 "MIC SILENT - the input device produced only silence. Check that the right "
                 "microphone is chosen and that it is not muted.");
        break;
    case RLV_NOTICE_SPEAKER_LOST:
        snprintf(out, size, "Speaker lost: %.120s — playing on the system default", n->device);
        break;
    case RLV_NOTICE_SPEAKER_WAITING:
        snprintf(out, size, "Speaker lost: %.120s — waiting for it to return", n->device);
        break;
    case RLV_NOTICE_MICROPHONE_LOST:
        snprintf(out, size, "Microphone lost: %.120s — recording from the system default",
                 n->device);
        break;
    case RLV_NOTICE_MICROPHONE_WAITING:
        snprintf(out, size, "Microphone lost: %.120s — waiting for it to return", n->device);
        break;
    case RLV_NOTICE_KEY_READABLE:
        // At the longest this is 17 + 160 + 48 = 225 bytes, which still fits a 240-byte buffer.
        snprintf(out, size,
                 "Your private key %.160s can be read by other users: run chmod 600 on it",
                 n->path);
        break;
    case RLV_NOTICE_QSY_FOLLOWED:
        snprintf(out, size, "QSY to TG %u (from TG %u)", n->tg, n->from_tg);
        break;
    case RLV_NOTICE_QSY_OFFER_LOCKED:
        snprintf(out, size, "QSY to TG %u (from TG %u) — talkgroup locked, not moving", n->tg,
                 n->from_tg);
        break;
    case RLV_NOTICE_QSY_OFFER_ASK:
        snprintf(out, size, "QSY to TG %u (from TG %u) — not followed yet", n->tg, n->from_tg);
        break;
    }
}

bool app_notice_same(const rlv_notice *a, const rlv_notice *b) {
    // Fields the code does not use are compared too, so they must hold equal values, as untouched
    // defaults do.
    return a->code == b->code && a->tg == b->tg && a->from_tg == b->from_tg &&
           strcmp(a->device, b->device) == 0 && strcmp(a->path, b->path) == 0 &&
           strcmp(a->text, b->text) == 0;
}

bool app_notice_is_device_loss(rlv_notice_code code) {
    return code == RLV_NOTICE_SPEAKER_LOST || code == RLV_NOTICE_SPEAKER_WAITING ||
           code == RLV_NOTICE_MICROPHONE_LOST || code == RLV_NOTICE_MICROPHONE_WAITING;
}
