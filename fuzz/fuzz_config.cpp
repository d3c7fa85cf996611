// The configuration reader on arbitrary file contents.
#include "base/config.h"
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Each input becomes an in-memory file that is loaded over the defaults, and the text fields, port
// and switchable count are then checked; a broken bound aborts, which the fuzzer reports as a
// crash.
static void quiet(int, const char *, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    int fd = memfd_create("relvane.conf", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    // Opening this path gives a fresh offset of zero, so the write needs no rewind; fd must stay
    // open until the load returns.
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    static rlv_config cfg;
    // cfg is static and keeps the last input's values until reset here.
    config_defaults(&cfg);
    config_load(&cfg, path);
    close(fd);
    // Every text field stays terminated within its size.
    if (strnlen(cfg.callsign, sizeof cfg.callsign) == sizeof cfg.callsign) abort();
    if (strnlen(cfg.location, sizeof cfg.location) == sizeof cfg.location) abort();
    if (strnlen(cfg.reflector, sizeof cfg.reflector) == sizeof cfg.reflector) abort();
    if (cfg.port < 1 || cfg.port > 65535) abort();
    if (cfg.switchable.count < 0 || cfg.switchable.count > 64) abort();
    char list[1024];
    config_format_tg_list(list, cfg.monitored.entries, cfg.monitored.count);
    return 0;
}
