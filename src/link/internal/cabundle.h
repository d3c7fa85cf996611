// The reflector's CA bundle: extraction from CABundleResponse and the
// trust-on-first-use rule for ca-bundle.crt.
#pragma once
#include <cstddef>
#include <cstdint>

// Collects every PEM certificate block of `body` into `out` (each ending in a
// line feed). Returns the text length, 0 when there is none or the blocks do
// not fit (nothing kept).
size_t ca_bundle_extract(const uint8_t *body, size_t len, char *out, size_t cap);

// Stores an offered bundle at `path`, re-encoded so that it holds nothing but
// its certificates; an offer without any parseable certificate is refused
// (-1). It is written when no bundle is pinned yet (a pinned file without a
// certificate counts as none, with a warning), or when every offered
// certificate is already pinned or verifies against the pinned bundle.
// Otherwise the pinned bundle stays, the offer goes to `path`.offered and a
// warning names both. Returns 1 stored, 0 kept, -1 refused or error.
int ca_bundle_store(const char *path, const char *pem, size_t len);
