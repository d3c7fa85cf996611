/*
 * Finds the host and port of a service through DNS SRV records. srv_lookup builds the query name,
 * asks the resolver and passes the raw answer to srv_parse_answer, which filters and sorts the
 * usable records. The lookup then takes the first record and reports every failure, an empty
 * result included, as -1.
 */
#include "link/internal/srv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>

int srv_parse_answer(const uint8_t *answer, int len, rlv_srv_record *out, int max) {
    ns_msg msg;
    if (len <= 0 || ns_initparse(answer, len, &msg) != 0) return -1;
    int count = 0;
    int n = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < n && count < max; i++) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) continue;
        // SRV data is three 16-bit fields followed by a target name of at least one byte, hence
        // the minimum of 7.
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
        const uint8_t *rd = ns_rr_rdata(rr);
        char target[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) < 0)
            continue;
        if (target[0] == '\0' || strcmp(target, ".") == 0) continue;
        rlv_srv_record &r = out[count];
        r.priority = ns_get16(rd);
        r.weight = ns_get16(rd + 2);
        r.port = ns_get16(rd + 4);
        snprintf(r.target, sizeof r.target, "%s", target);
        count++;
    }
    if (count >= 2)
        std::sort(out, out + count, [](const rlv_srv_record &a, const rlv_srv_record &b) {
            // Lower priority comes first, and among equals the larger weight: 10/5, 10/60, 20/90
            // becomes 10/60, 10/5, 20/90.
            if (a.priority != b.priority) return a.priority < b.priority;
            return a.weight > b.weight;
        });
    return count;
}

int srv_lookup(const char *host, char *target, size_t target_size, uint16_t *port) {
    char name[512];
    // snprintf returns the length it wanted, so a result of 512 or more means the name was cut.
    if (snprintf(name, sizeof name, "_svxreflector._tcp.%s", host) >= (int)sizeof name) return -1;
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) return -1;
    // Keep the lookup short: a cancelled attempt leaves it running behind.
    state.retrans = 2;
    state.retry = 2;
    uint8_t answer[512];
    int len = res_nquery(&state, name, ns_c_in, ns_t_srv, answer, sizeof answer);
    res_nclose(&state);
    if (len <= 0) return -1;
    rlv_srv_record records[RLV_SRV_MAX];
    int n = srv_parse_answer(answer, len, records, RLV_SRV_MAX);
    if (n <= 0) return -1;
    snprintf(target, target_size, "%s", records[0].target);
    *port = records[0].port;
    return 0;
}
