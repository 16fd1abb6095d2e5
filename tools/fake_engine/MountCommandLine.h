#pragma once

#include <QString>
#include <QStringList>

// A checked "mount" command line.
struct MountCommandLine {
    QString remote; // "<bucket>:<id>"
    QString bucket;
    QString mountPoint;
    QString configFile;
    QString cacheDir;
    QString cacheMode;
    bool rc = false;
    quint16 rcPort = 0;
};

// The bucket of a remote "<bucket>:<id...>"; empty when it has no name part.
QString bucketOf(const QString& remote);

// Checks the arguments that follow "mount". Returns the reason on failure.
QString parseMountCommandLine(const QStringList& arguments, MountCommandLine& result);

// Checks the arguments that follow "rmdirs": the remote "<bucket>:<path>" and
// an optional --config <file>, which must then hold the bucket's section.
// Returns the reason on failure.
QString checkRmdirsCommandLine(const QStringList& arguments, QString& bucket);
