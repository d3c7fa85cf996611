// QSY: the reflector asks everyone on a talkgroup to move to another one
// (RequestQsy), and this station can ask it to move its own QSO.
//
// A request is followed at once, offered in the notice banner, or ignored,
// as the QSY setting says; with the talkgroup lock on it is only offered,
// and while transmitting it is followed when the transmission ends.
// Requests that arrive in a burst count as one: the last.
#pragma once
#include <cstdint>

struct rlv_app;

enum rlv_qsy_mode { QSY_FOLLOW = 0, QSY_ASK = 1, QSY_IGNORE = 2 };

// Requests closer together than this count as one burst.
#define RLV_QSY_SETTLE_MS 250
// How long a request not followed is offered.
#define RLV_QSY_OFFER_MS 60000
// A request arriving this soon after our own is its answer.
#define RLV_QSY_ASKED_MS 5000
// Our own requests reach every station on the talkgroup: one at a time (the
// last one answered or RLV_QSY_ASKED_MS passed), and no two closer together
// than this.
#define RLV_QSY_REQUEST_GAP_MS 5000

struct rlv_qsy {
    int mode = QSY_FOLLOW;
    uint32_t pending = 0; // arrived, waiting for the burst to settle
    int64_t pending_ms = 0;
    uint32_t deferred = 0;      // to follow once the transmission ends,
    uint32_t deferred_from = 0; // unless the selection left this talkgroup meanwhile
    uint32_t offer = 0;         // offered in the banner until offer_until_ms
    uint32_t offer_from = 0;
    int64_t offer_until_ms = 0;
    int64_t asked_until_ms = 0; // our own request's answer is followed in any mode
    int64_t asked_ms = 0;       // when our last request went out
};

// "follow", "ask" or "ignore" (any case); -1 for anything else.
int qsy_mode_parse(const char *text);
const char *qsy_mode_word(int mode);
void app_set_qsy_mode(rlv_app *core, int mode);

// The link's RequestQsy handler (`ctx` is the core).
void on_qsy_request(void *ctx, uint32_t tg);
// Service pass: a settled request is acted on, a deferred one once the
// transmission has ended, and a stale offer is withdrawn.
void app_qsy_step(rlv_app *core, int64_t now);
// Earliest time the QSY step needs a pass, no later than `limit`.
int64_t app_qsy_deadline(const rlv_app *core, int64_t limit);

// Asks the reflector to move the QSO on the selected talkgroup to `tg`
// (0: a free talkgroup). -1 (logged) when the link is down, no talkgroup
// is selected, `tg` is above RLV_QSY_TG_MAX, or the last request is still
// unanswered or younger than RLV_QSY_REQUEST_GAP_MS.
int app_request_qsy(rlv_app *core, uint32_t tg);
// The talkgroup offered by a request not followed, while it is fresh; 0
// when there is none.
uint32_t app_qsy_offer(const rlv_app *core, int64_t now);
// Follows the offered request (the banner's "Go to TG N"); -1 when there
// is none.
int app_qsy_accept(rlv_app *core);
// Declines the offered request: the offer and its banner text go.
void app_qsy_decline(rlv_app *core);
