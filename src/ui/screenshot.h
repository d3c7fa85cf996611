// Screenshot mode (window-only start-up with RLV_SCREENSHOT set): saves a
// picture of the main window and quits.
#pragma once
#include <QString>

class QWidget;

struct ScreenshotJob {
    QWidget *window = nullptr;
    QString path;       // where the picture goes; its suffix picks the format
    QString configPath; // the configuration the window was started with
};

// Grabs the window into `job.path`, then quits the event loop. A picture that
// cannot be saved is only logged; the program quits all the same.
void takeScreenshots(const ScreenshotJob &job);
