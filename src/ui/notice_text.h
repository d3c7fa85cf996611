// The warning banner's words for a notice of the core, in the user's
// language, with the notice's values in place. The reflector's own words
// are shown as written.
#pragma once
#include "shell/station_view.h"

#include <QString>

// Empty for no notice.
QString noticeText(const NoticeView &notice);
