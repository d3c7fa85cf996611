// Receive-audio hooks the link calls. These defaults drop the audio; the
// receive path replaces this file with the real decoder and jitter buffer.
#include "app_link.h"

void on_audio_frame(void *, const uint8_t *, int, int) {}

void on_talker_end_audio(void *) {}
