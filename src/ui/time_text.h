// The short time texts the sidebar and the activity panel show. All go
// through the "TimeFmt" translation context.
#pragma once
#include <QString>

#include <cstdint>

// Age of a talkgroup button: empty when never heard (0), "now" when
// `heardMs` is not before `now`, else "%1s", "%1m", "%1h" or "%1d".
QString formatButtonAge(int64_t heardMs, int64_t now);

// The button age in words for screen readers: empty when never heard,
// "just now", "1 second ago", "5 minutes ago", "2 hours ago", "3 days ago".
QString spokenButtonAge(int64_t heardMs, int64_t now);

// Running length of an over in whole seconds: "%1s" below a minute,
// "m:ss" below an hour, "h:mm:ss" from then on.
QString formatDuration(int64_t seconds);

// Age of a finished over: empty when `endMs` is 0, "just now" up to 4999 ms
// (or when it lies ahead of `now`), then "%1s ago", "%1m ago", "%1h ago",
// "%1d ago".
QString formatRecentAge(int64_t endMs, int64_t now);
