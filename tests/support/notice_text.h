// The core's notice as the log words it, for checks and failure messages.
#pragma once
#include "core/app.h"

#include <string>

inline std::string notice_text(const rlv_app *core) {
    char text[512];
    app_notice_text(&core->notice, text, sizeof text);
    return text;
}
