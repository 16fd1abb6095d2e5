// Changes the configuration files in a process of its own, for tests that
// watch its system calls:
//   tessel_durable_probe set <file> <key> <value>
//       writes the key into section "Settings" of the ini file;
//   tessel_durable_probe rename <folder> <old> <new>
//       renames a bucket of the store in the folder: its section and its own file.
// Exits 0 when the change returned, 1 with the error's text when it threw.

#include "ConfigStore.h"
#include "Error.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    try {
        if (arguments[1] == u"set") {
            tessel::IniFile(arguments[2]).WriteString(QStringLiteral("Settings"), arguments[3], arguments[4]);
        } else if (arguments[1] == u"rename") {
            const QString folder = QDir(arguments[2]).absolutePath() + u'/';
            tessel::ConfigStore store(folder, folder + QStringLiteral("brdtessel.conf"),
                                      folder + QStringLiteral("brdtesselSettings.conf"));
            store.renameBucketSection(arguments[3], arguments[4]);
        } else {
            return 2;
        }
    } catch (const tessel::Error& error) {
        std::fputs(error.text().toLocal8Bit().constData(), stdout);
        return 1;
    }
    return 0;
}
