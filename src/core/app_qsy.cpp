/*
 * Takes a request to change talkgroup from its arrival to a decision. on_qsy_request only stores
 * it as pending; app_qsy_step, run from the service pass, waits for the burst to settle and then
 * has it followed, offered, deferred or dropped. Our own request opens a time window in which the
 * reflector's answer is followed whatever the mode or the lock. All of this state lives in
 * core->qsy, where 0 means that a slot or time is unset, and app_qsy_deadline says when the step
 * must run next.
 */
#include "core/app_qsy.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "link/link.h"
#include "talkgroups/tg_state.h"

#include <cstdio>
#include <cstring>

// Indexed by rlv_qsy_mode, so the order must match the enum.
static const char *const mode_words[] = {"follow", "ask", "ignore"};

int qsy_mode_parse(const char *text) {
    for (int i = 0; i < 3; ++i)
        if (text && equal_nocase(text, mode_words[i])) return i;
    return -1;
}

const char *qsy_mode_word(int mode) {
    return mode >= 0 && mode < 3 ? mode_words[mode] : "?";
}

void app_set_qsy_mode(rlv_app *core, int mode) {
    // A value outside the enum leaves the setting as it was.
    if (mode < QSY_FOLLOW || mode > QSY_IGNORE) return;
    if (core->qsy.mode != mode) log_info("QSY requests: %s", qsy_mode_word(mode));
    core->qsy.mode = mode;
}

void on_qsy_request(void *ctx, uint32_t tg) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    log_debug("RequestQsy TG %u", tg);
    if (tg == 0) {
        log_warn("ignoring a RequestQsy without a talkgroup");
        return;
    }
    // Only the last of a burst counts: a newer request replaces this one.
    core->qsy.pending = tg;
    // Each request restarts the wait: with arrivals at 0, 200 and 400 ms, the last one is decided
    // at 650 ms.
    core->qsy.pending_ms = rlv_now_ms();
}

static rlv_notice qsy_notice(rlv_notice_code code, uint32_t tg, uint32_t from) {
    rlv_notice n{code};
    n.tg = tg;
    n.from_tg = from;
    return n;
}

// Clears the offer, and the banner only while it still shows this very offer. A different notice
// that has replaced it stays.
static void withdraw_offer(rlv_app *core) {
    rlv_qsy &q = core->qsy;
    const rlv_notice_code shown = core->notice.code;
    if (q.offer != 0 &&
        (shown == RLV_NOTICE_QSY_OFFER_LOCKED || shown == RLV_NOTICE_QSY_OFFER_ASK) &&
        core->notice.tg == q.offer && core->notice.from_tg == q.offer_from)
        app_clear_notice(core);
    q.offer = 0;
    q.offer_from = 0;
    q.offer_until_ms = 0;
}

static void follow(rlv_app *core, uint32_t tg) {
    core->qsy.deferred = 0;
    // The selection may have reached this talkgroup by another way since the offer was made; then
    // only the offer is left to clear.
    if (tg == core->tg.selected) {
        withdraw_offer(core);
        return;
    }
    // Built before tg_qsy is called, because from_tg must be the talkgroup being left.
    const rlv_notice notice = qsy_notice(RLV_NOTICE_QSY_FOLLOWED, tg, core->tg.selected);
    withdraw_offer(core);
    tg_qsy(&core->tg, tg);
    app_set_notice(core, notice);
}

// `why`: RLV_NOTICE_QSY_OFFER_LOCKED or RLV_NOTICE_QSY_OFFER_ASK.
static void offer(rlv_app *core, uint32_t tg, int64_t now, rlv_notice_code why) {
    rlv_qsy &q = core->qsy;
    // Must come before the new values are stored: the banner is matched against the old offer's
    // talkgroups.
    withdraw_offer(core);
    q.offer = tg;
    q.offer_from = core->tg.selected;
    q.offer_until_ms = now + RLV_QSY_OFFER_MS;
    const rlv_notice notice = qsy_notice(why, tg, q.offer_from);
    char text[240];
    app_notice_text(&notice, text, sizeof text);
    log_info("%s", text);
    app_set_notice(core, notice);
}

// A request that has settled: what the setting, the lock and a running
// transmission make of it.
static void decide(rlv_app *core, uint32_t tg, int64_t now) {
    rlv_qsy &q = core->qsy;
    const uint32_t from = core->tg.selected;
    // The newest request replaces whatever an older one left waiting.
    withdraw_offer(core);
    q.deferred = 0;
    if (tg == from) {
        log_info("QSY to TG %u: already selected", tg);
        return;
    }
    // Our own request comes back to us too; the user asked for that move.
    const bool ours = q.asked_until_ms != 0 && now <= q.asked_until_ms;
    // The window serves one request. It is used up by the first settled one that names another
    // talkgroup, whichever that is, since a request for TG 0 leaves the choice to the reflector.
    q.asked_until_ms = 0;
    // Tested before the lock, so in this mode nothing is offered even when the talkgroup is
    // locked.
    if (!ours && q.mode == QSY_IGNORE) {
        log_info("QSY to TG %u (from TG %u) ignored", tg, from);
        return;
    }
    if (!ours && core->tg.locked) {
        offer(core, tg, now, RLV_NOTICE_QSY_OFFER_LOCKED);
        return;
    }
    if (!ours && q.mode == QSY_ASK) {
        offer(core, tg, now, RLV_NOTICE_QSY_OFFER_ASK);
        return;
    }
    // Changing the selection ends a running transmission (see on_tg_changed), so even the answer
    // to our own request waits here.
    if (core->transmitting.load()) {
        q.deferred = tg;
        q.deferred_from = from;
        log_info("QSY to TG %u (from TG %u) once this transmission ends", tg, from);
        return;
    }
    follow(core, tg);
}

void app_qsy_step(rlv_app *core, int64_t now) {
    rlv_qsy &q = core->qsy;
    if (q.pending != 0 && now - q.pending_ms >= RLV_QSY_SETTLE_MS) {
        const uint32_t tg = q.pending;
        q.pending = 0;
        q.pending_ms = 0;
        decide(core, tg, now);
    }
    // Runs on the first pass after the transmission. The move holds only for the talkgroup it was
    // meant for: if the user went elsewhere meanwhile, it is dropped.
    if (q.deferred != 0 && !core->transmitting.load()) {
        // A lock set during the transmission holds: the move is offered.
        if (core->tg.selected == q.deferred_from && core->tg.locked)
            offer(core, q.deferred, now, RLV_NOTICE_QSY_OFFER_LOCKED);
        else if (core->tg.selected == q.deferred_from)
            follow(core, q.deferred);
        else
            log_info("QSY to TG %u dropped: TG %u was left meanwhile", q.deferred, q.deferred_from);
        q.deferred = 0;
    }
    // app_qsy_offer stops reporting the offer at this same millisecond, so both agree on when it
    // ends.
    if (q.offer != 0 && now >= q.offer_until_ms) {
        log_debug("QSY offer of TG %u withdrawn", q.offer);
        withdraw_offer(core);
        app_changed(core);
    }
    // The last millisecond still belongs to the window, as in decide() and app_request_qsy.
    if (q.asked_until_ms != 0 && now > q.asked_until_ms) q.asked_until_ms = 0;
}

int64_t app_qsy_deadline(const rlv_app *core, int64_t limit) {
    const rlv_qsy &q = core->qsy;
    // A deferred move adds no time of its own, as it waits for the transmission to end and not for
    // the clock. A request that arrived at 1000 needs a pass at 1250.
    int64_t d = limit;
    if (q.pending != 0 && q.pending_ms + RLV_QSY_SETTLE_MS < d)
        d = q.pending_ms + RLV_QSY_SETTLE_MS;
    if (q.offer != 0 && q.offer_until_ms < d) d = q.offer_until_ms;
    return d;
}

int app_request_qsy(rlv_app *core, uint32_t tg) {
    const uint32_t from = core->tg.selected;
    if (!core->link || !link_is_up(core->link)) {
        log_warn("QSY not requested: not connected");
        return -1;
    }
    // With TG 0 ruled out here, a `tg` of 0 can't equal `from` below and goes on as the wish for a
    // free talkgroup.
    if (from == 0) {
        log_warn("QSY not requested: no talkgroup selected");
        return -1;
    }
    if (tg == from) {
        log_info("QSY to TG %u: already selected", tg);
        return -1;
    }
    if (tg > RLV_QSY_TG_MAX) {
        log_warn("QSY not requested: TG %u is above %u", tg, RLV_QSY_TG_MAX);
        return -1;
    }
    const int64_t now = rlv_now_ms();
    rlv_qsy &q = core->qsy;
    if (q.asked_until_ms != 0 && now <= q.asked_until_ms) {
        log_warn("QSY not requested: the last request is still waiting for its answer");
        return -1;
    }
    // Still applies once the answer has come and closed the window: answered after 1 s, the next
    // request must wait 4 s more.
    if (q.asked_ms != 0 && now - q.asked_ms < RLV_QSY_REQUEST_GAP_MS) {
        log_warn("QSY not requested: one request every %d s at most",
                 RLV_QSY_REQUEST_GAP_MS / 1000);
        return -1;
    }
    if (link_request_qsy(core->link, tg) != 0) {
        log_warn("QSY not requested: the reflector connection failed");
        return -1;
    }
    if (tg == 0)
        log_info("asked the reflector to move TG %u to a free talkgroup", from);
    else
        log_info("asked the reflector to move TG %u to TG %u", from, tg);
    // Set only once the request was handed to the link, so a failed attempt neither opens the
    // window nor starts the gap.
    q.asked_until_ms = now + RLV_QSY_ASKED_MS;
    q.asked_ms = now;
    return 0;
}

uint32_t app_qsy_offer(const rlv_app *core, int64_t now) {
    const rlv_qsy &q = core->qsy;
    return q.offer != 0 && now < q.offer_until_ms ? q.offer : 0;
}

void app_qsy_decline(rlv_app *core) {
    if (core->qsy.offer == 0) return;
    log_info("QSY to TG %u declined", core->qsy.offer);
    withdraw_offer(core);
    app_changed(core);
}

int app_qsy_accept(rlv_app *core) {
    // Asks with the current time, so an offer that has run out but was not yet cleared by the step
    // is refused.
    const uint32_t tg = app_qsy_offer(core, rlv_now_ms());
    if (tg == 0) return -1;
    // Unlike decide(), this looks at neither the lock nor a running transmission. follow() also
    // clears the offer.
    follow(core, tg);
    return 0;
}
