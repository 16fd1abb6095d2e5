#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tessel::resources {

// The pictures are read once, at their first use, and shared by every later
// one until the application object ends; use them on the main thread.

// The program's icon: window, taskbar and tray.
QIcon programIcon();
// A picture carried with the program, by its file name ("login.png").
QIcon image(const QString& name);
// A picture carried with the program under its resource name, as popups name
// it ("res://logo_shadow"); a null pixmap for a name that is not carried.
QPixmap resourcePicture(const QString& resourceName);
// Selects a window style carried with the program for every window; false when
// no style of that name is carried.
bool trySetStyle(const QString& name);

} // namespace tessel::resources
