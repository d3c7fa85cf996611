// The application icon: the plain window icon with every size, and the
// tray's icon with a state badge in the lower right corner.
#pragma once
#include <QIcon>

// ":/icons/app-<size>.png" for all ten sizes; null without the resources.
// The images are decoded when a pixmap is asked for and dropped `holdMs`
// after they were last asked for, so that the icon costs next to nothing
// while no window is being created.
QIcon appWindowIcon(int holdMs = 10000);

// The icon at 64 × 64 with a badge: red while transmitting, else green while
// connected, else the theme's dark foreground. Without the icon resources
// the plain (then empty) icon comes back unbadged.
QIcon makeAppIcon(bool connected, bool transmitting);
