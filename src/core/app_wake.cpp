/*
 * Turns two signals, a jump in the sleep clock and netlink messages about addresses and routes,
 * into reconnect requests to the link. A sleep reconnects in the same pass, while a network change
 * is only stamped in net_changed_ms and acted on by a later pass once it has settled. Both paths
 * record the time in net_kick_ms, which spaces out reconnections for network changes. In both
 * fields 0 means none.
 */
#include "core/app_wake.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/ready.h"
#include "core/app.h"
#include "link/link.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

void app_wake_open(rlv_app *core) {
    // Read before the socket can fail, so sleep is still noticed without netlink.
    core->slept_ms = rlv_slept_ms();
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        log_debug("network changes go unnoticed: netlink: %s", strerror(errno));
        return;
    }
    sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR;
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0) {
        log_debug("network changes go unnoticed: netlink: %s", strerror(errno));
        close(fd);
        return;
    }
    core->netlink_fd = fd;
    // If there is no such interface this is 0, which no real interface has, so every address
    // change then counts.
    core->loopback_index = (int)if_nametoindex("lo");
}

void app_wake_close(rlv_app *core) {
    if (core->netlink_fd >= 0) close(core->netlink_fd);
    core->netlink_fd = -1;
}

int app_wake_fd(const rlv_app *core) {
    return core->netlink_fd;
}

// Whether one netlink message is a change that can break the connection:
// an address coming or going on an interface other than loopback, or a
// default route of the main table.
static bool relevant(const rlv_app *core, const nlmsghdr *h) {
    switch (h->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        // The payload may be read only if the message is long enough to hold it.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
        const ifaddrmsg *ifa = (const ifaddrmsg *)NLMSG_DATA(h);
        return (int)ifa->ifa_index != core->loopback_index;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
        const rtmsg *rt = (const rtmsg *)NLMSG_DATA(h);
        // A destination length of 0 matches every address, which makes it the default route.
        return rt->rtm_table == RT_TABLE_MAIN && rt->rtm_dst_len == 0;
    }
    default:
        return false;
    }
}

static void read_netlink(rlv_app *core, int64_t now) {
    alignas(nlmsghdr) char buf[8192];
    // A burst of changes is read in a few reads at most per pass.
    for (int reads = 0; reads < 16; reads++) {
        ssize_t n = recv(core->netlink_fd, buf, sizeof buf, 0);
        if (n < 0) {
            // ENOBUFS: changes were lost, which is itself a change.
            if (errno == ENOBUFS) app_network_changed(core, now);
            return;
        }
        if (n == 0) return;
        int len = (int)n;
        for (const nlmsghdr *h = (const nlmsghdr *)buf; NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (relevant(core, h)) {
                app_network_changed(core, now);
                // Leaves only this buffer; the outer loop goes on draining the socket.
                break;
            }
        }
    }
}

void app_network_changed(rlv_app *core, int64_t now) {
    if (core->net_changed_ms == 0) log_debug("network change noticed");
    // Each further change restarts the settling time.
    core->net_changed_ms = now;
}

static void reconnect(rlv_app *core, const char *reason) {
    log_debug("%s", reason);
    if (core->link) link_network_event(core->link, reason);
}

void app_wake_service(rlv_app *core, int64_t now, const rlv_ready *ready) {
    const int64_t slept = rlv_slept_ms();
    if (slept - core->slept_ms >= RLV_SLEEP_NOTICE_MS) {
        core->slept_ms = slept;
        // Waking usually brings network changes too; they are covered.
        core->net_changed_ms = 0;
        // Changes read after the wake must also wait out the minimum gap from here.
        core->net_kick_ms = now;
        reconnect(core, "the computer woke from sleep");
    } else if (slept > core->slept_ms) {
        // Moves the baseline up so that small steps never add up to a sleep.
        core->slept_ms = slept;
    }
    if (core->netlink_fd >= 0 && ready_may_read(ready, core->netlink_fd)) read_netlink(core, now);
    if (core->net_changed_ms == 0) return;
    if (now - core->net_changed_ms < RLV_NET_SETTLE_MS) return;
    if (core->net_kick_ms != 0 && now - core->net_kick_ms < RLV_NET_MIN_GAP_MS) return;
    core->net_changed_ms = 0;
    core->net_kick_ms = now;
    reconnect(core, "the network changed");
}

// Mirrors the two waits in app_wake_service: with a change at 100000 and the last reconnection at
// 95000, settling ends at 101500 but the gap at 105000, so 105000 is due.
int64_t app_wake_deadline(const rlv_app *core, int64_t limit) {
    if (core->net_changed_ms == 0) return limit;
    int64_t due = core->net_changed_ms + RLV_NET_SETTLE_MS;
    if (core->net_kick_ms != 0 && core->net_kick_ms + RLV_NET_MIN_GAP_MS > due)
        due = core->net_kick_ms + RLV_NET_MIN_GAP_MS;
    return due < limit ? due : limit;
}
