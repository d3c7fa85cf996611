/*
 * Ties the core to its link in both directions. Calls from the core go through thin wrappers that
 * do nothing, or return a neutral value, while there is no link. Events from the link come back
 * through the handlers set at creation, with the core as their context, and end up in the log, the
 * notice banner, the receive audio or the talkgroup state. The link has to be created before a
 * connect has any effect.
 */
#include "core/app_link.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_qsy.h"
#include "core/app_tg.h"
#include "link/link.h"

#include <cstdio>

int app_link_create(rlv_app *core) {
    rlv_link *link = link_new(core->cfg, core);
    if (!link) return -1;
    rlv_link_handlers handlers;
    handlers.on_state = on_link_state;
    handlers.on_talker_start = on_talker_start;
    handlers.on_talker_stop = on_talker_stop;
    // A null payload marks a datagram that used up a sequence number without carrying audio. Its
    // number is still passed on, so that the receive side can tell it from a lost packet.
    handlers.on_audio = [](void *ctx, const uint8_t *payload, int n, uint32_t seq,
                           int64_t arrival_ms) {
        rlv_app *core = static_cast<rlv_app *>(ctx);
        if (payload)
            on_audio_frame(core, payload, n, seq, arrival_ms);
        else
            on_audio_filler(core, seq);
    };
    handlers.on_node = print_node;
    handlers.on_end_audio = [](void *ctx) { on_talker_end_audio(static_cast<rlv_app *>(ctx)); };
    handlers.on_error = on_reflector_error;
    handlers.on_qsy = on_qsy_request;
    link_set_handlers(link, &handlers);
    // Stored only when the handlers are in place, so no other function here finds a link without
    // them.
    core->link = link;
    return 0;
}

void app_link_free(rlv_app *core) {
    if (!core->link) return;
    // Closed before it is freed, and the pointer is cleared last, so a second call does nothing.
    link_close(core->link, "quit");
    link_free(core->link);
    core->link = nullptr;
}

void app_link_connect(rlv_app *core) {
    rlv_link *link = core->link;
    if (!link) return;
    char key[1024];
    // Checked only while the link is down, so asking again on a live link does not repeat the
    // warning. The warning does not stop the connection.
    if (!link_is_up(link) && link_key_exposed(link, key, sizeof key)) {
        // As ssh does: a key others can read is no longer only ours.
        rlv_notice notice{RLV_NOTICE_KEY_READABLE};
        copy_text(notice.path, sizeof notice.path, key);
        char text[240];
        app_notice_text(&notice, text, sizeof text);
        log_warn("%s", text);
        app_set_notice(core, notice);
    }
    link_connect(link);
}

void app_link_service(rlv_app *core, int64_t now, const rlv_ready *ready) {
    if (core->link) link_service(core->link, now, ready);
}

void app_link_log_stats(rlv_app *core) {
    if (!core->link) return;
    char line[256];
    link_stats_line(core->link, line, sizeof line);
    log_info("%s", line);
}

int app_link_wanted_fds(const rlv_app *core, struct pollfd *out, int max, bool datagrams) {
    return core->link ? link_wanted_fds(core->link, out, max, datagrams) : 0;
}

int64_t app_link_deadline(const rlv_app *core, int64_t now, int64_t limit) {
    // With no link the caller's own limit stands, so nothing here makes the pass come earlier.
    if (!core->link) return limit;
    return link_deadline(core->link, now, limit);
}

int app_link_state_of(const rlv_app *core) {
    return core->link ? link_state(core->link) : LINK_IDLE;
}

void on_link_state(void *ctx, rlv_link_state state, const char *text) {
    rlv_app *core = (rlv_app *)ctx;
    const char *word = link_state_word(state);
    if (text && text[0])
        log_info("[%s] %s", word, text);
    else
        log_info("[%s]", word);
    if (state == LINK_CONNECTED) {
        rlv_link_session session;
        // Without session details the line is still logged, with zeros and the configured host and
        // port.
        if (core->link && link_session_info(core->link, &session))
            log_info("client id %u, %d nodes, %s:%u", session.client_id, session.node_count,
                     session.host, session.port);
        else
            log_info("client id %u, %d nodes, %s:%u", 0u, 0, core->cfg->reflector,
                     (unsigned)core->cfg->port);
        // After every login: forget talkers and protection, re-send the selection.
        tg_refresh_after_login(&core->tg, rlv_now_ms());
    } else if (core->playback_running) {
        // Every state other than connected gets here, the steps towards a connection included, so
        // buffered audio of an earlier session does not play on into the next.
        jitter_reset(core);
    }
    app_changed(core);
}

void print_node(void *ctx, int joined, const char *callsign) {
    log_network(LOG_INFO, "NODE %-5s    %s", joined ? "JOIN" : "LEFT", callsign);
    app_changed((rlv_app *)ctx);
}

void on_reflector_error(void *ctx, const char *text) {
    log_network(LOG_WARN, "reflector error: %s", text);
    rlv_notice notice{RLV_NOTICE_REFLECTOR};
    // The log line above has the whole text; the notice keeps what fits its field.
    copy_text(notice.text, sizeof notice.text, text);
    app_set_notice((rlv_app *)ctx, notice);
}
