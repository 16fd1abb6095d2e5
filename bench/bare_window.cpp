// The yardstick of the start-up benchmark: a bare Qt window with what the
// program's main window holds at the least, a menu bar, a table of 24 rows and
// a tray icon, and the same start-up trace as the program.

#include "StartupTrace.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));

    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QObject::connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, &application,
                     &QApplication::quit);
    QMenu* settings = window.menuBar()->addMenu(QStringLiteral("Settings"));
    settings->addAction(QStringLiteral("Minimize on start"))->setCheckable(true);
    settings->addAction(QStringLiteral("Show popups"))->setCheckable(true);
    window.menuBar()->addMenu(QStringLiteral("Help"))->addAction(QStringLiteral("About"));

    constexpr int kRows = 24;
    auto* table = new QTableWidget(kRows, 4);
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Folder"), QString(),
                                      QStringLiteral("Status")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < kRows; ++row) {
        const QString name = QStringLiteral("bucket%1").arg(row + 1, 2, 10, QLatin1Char('0'));
        table->setItem(row, 0, new QTableWidgetItem(name));
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("/srv/mounts/") + name));
        table->setItem(row, 3, new QTableWidgetItem(QStringLiteral("Not connected")));
    }
    tessel::traceFirstPaint(table->viewport(), "list-drawn");
    window.setCentralWidget(table);

    QSystemTrayIcon tray(application.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setToolTip(window.windowTitle());
    tray.show();

    window.setFixedSize(880, 560);
    window.show();
    return application.exec();
}
