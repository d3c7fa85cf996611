// Screenshot mode: grabs a window into a PNG file.
#pragma once
#include <QString>

class QWidget;

// Saves `window` as the PNG at `path`; returns whether it was written.
bool take_screenshots(QWidget *window, const QString &path);
