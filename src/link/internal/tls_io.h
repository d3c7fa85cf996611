// Buffered TLS transport of a connection: the output queue and the input
// buffer, with their size limits.
#pragma once
#include "link/internal/link_record.h"

#define RLV_TLS_OUT_INITIAL 16384
#define RLV_TLS_IN_INITIAL 65536
#define RLV_TLS_IN_MARGIN 16384
#define RLV_TLS_BUFFER_LIMIT 1048576

// Initialises the TLS library once per process.
void tls_library_init();
// First OpenSSL error as text (at most 255 characters) or "no OpenSSL error".
void tls_error_text(char *out, size_t size);

// Appends a whole frame to the output queue. 0, or -1 when the connection is
// broken, the queue would pass 1 MiB (logged, queue unchanged) or memory runs out.
int tls_queue(rlv_conn *conn, const uint8_t *bytes, size_t n);
// Writes the queue. 0 (all written, or TLS asked to retry later), -1 broken.
int tls_flush(rlv_conn *conn);
// Reads what is available into the input buffer. 1 bytes read, 0 none, -1
// broken, 2 the buffer is full of whole frames: take them out with
// tls_take_frame() and call again. Only a frame that cannot fit is an error.
int tls_fill(rlv_conn *conn);
// True when a fill may find something: the socket is readable (or closed or
// in error), or the TLS layer holds bytes it has not handed out yet. Most
// passes come for a datagram or a timer; they leave the TLS socket alone.
bool tls_has_input(const rlv_conn *conn, const rlv_ready *ready);
// Takes one frame from the input buffer into `body` (frames taken are
// skipped by an offset; the buffer is compacted by the next fill). FRAME_READY with
// *body_len set, FRAME_NEED_MORE, or FRAME_OVERSIZED.
int tls_take_frame(rlv_conn *conn, uint8_t *body, size_t *body_len);
