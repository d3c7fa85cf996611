// Reflector lookup through the DNS SRV record "_svxreflector._tcp.<host>".
#pragma once
#include <cstddef>
#include <cstdint>

#define RLV_SRV_MAX 8

struct rlv_srv_record {
    uint16_t priority;
    uint16_t weight;
    uint16_t port;
    char target[256];
};

// Parses a DNS answer message: keeps SRV records with a usable target
// (neither empty nor "."), at most 8, sorted by priority ascending and then
// weight descending. Returns the count, or -1 when the message does not parse.
int srv_parse_answer(const uint8_t *answer, int len, rlv_srv_record *out, int max);

// Queries the SRV record for `host`. On success writes the best target and
// port and returns 0; returns -1 when there is none (or the query failed).
int srv_lookup(const char *host, char *target, size_t target_size, uint16_t *port);
