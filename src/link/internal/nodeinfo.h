// The station description sent in NodeInfo: JSON text, escaping and the
// Maidenhead locator of the configured position.
#pragma once
#include "base/config.h"

#include <cstddef>

// Copies `in` into `out` with '"' and '\\' escaped and control characters
// left out; stops early rather than cut an escape. Always terminates.
void json_escape(const char *in, char *out, size_t capacity);

// Six-character locator ("JO31ng") for a position, or an empty text when
// both are exactly 0 or either is out of range. `size` must be at least 7.
void locator_from_position(char *out, size_t size, double latitude, double longitude);

// The NodeInfo JSON text for the configuration; returns its length (at most
// 2047), or 0 with an empty text when formatting fails.
int nodeinfo_json(const rlv_config *cfg, char *out, size_t size);
