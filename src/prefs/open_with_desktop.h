// Opening a file or folder with the desktop's default handler.
#pragma once
#include <QString>

class QWidget;

// Asks the desktop services to open `path`, then "xdg-open". When both fail
// the failure is logged and, with a parent, `message` is shown together with
// the path so the user can open it by hand.
void openWithDesktop(const QString &path, QWidget *parent, const QString &message);
