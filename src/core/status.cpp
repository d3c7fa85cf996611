#include "base/clock.h"
#include "base/files.h"
#include "core/app.h"

#include <cstring>

void app_write_status(rlv_app *core) {
    const char *path = core->cfg->status_file;
    if (!path[0]) return;
    char line[256];
    app_status_line(core, line, sizeof line);
    int64_t now = rlv_now_ms();
    if (strcmp(line, core->last_status) == 0 && now - core->last_status_ms < 1000) return;
    // A runtime file: replaced atomically (readers see a whole line) but not
    // synced to disk, which costs milliseconds on the GUI thread. Its folder
    // is made only when the write finds it missing.
    if (write_file_atomic(path, line, strlen(line), false) != 0) {
        mkdir_for_file(path);
        write_file_atomic(path, line, strlen(line), false);
    }
    memcpy(core->last_status, line, sizeof line);
    core->last_status_ms = now;
}
