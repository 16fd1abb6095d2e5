#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace tessel::test {

constexpr int kTimeoutMs = 10000;

// The fake engine of this build.
inline QString fakeEngine()
{
    return QStringLiteral(TESSEL_FAKE_ENGINE);
}

// The file's text; "<missing>" when it does not exist.
inline QString readFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

inline QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// A data folder for one fake engine of the bucket "photos": its config file,
// cache and mount folders, and the folder it reads its script from and writes
// its arguments to (FAKE_ENGINE_DIR, set for the test's lifetime so that child
// processes inherit it).
class EngineFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile config(path(QStringLiteral("brdtessel.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[settings]\nlanguage = en\n\n[Photos]\ntype = s3\n");
        qputenv("FAKE_ENGINE_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("FAKE_ENGINE_DIR"); }

    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The mount arguments the program passes, without the program.
    QStringList mountArguments(const QStringList& extra = {}) const
    {
        return QStringList{QStringLiteral("mount"), QStringLiteral("photos:media01"),
                           path(QStringLiteral("mnt")), QStringLiteral("--config"),
                           path(QStringLiteral("brdtessel.conf")), QStringLiteral("--cache-dir"),
                           path(QStringLiteral("cache")), QStringLiteral("--vfs-cache-mode"),
                           QStringLiteral("writes")}
               + extra;
    }
    // The same as one command line, paths quoted.
    QString mountCommandLine() const
    {
        return quoted(fakeEngine()) + QStringLiteral(" mount photos:media01 ")
               + quoted(path(QStringLiteral("mnt"))) + QStringLiteral(" --config ")
               + quoted(path(QStringLiteral("brdtessel.conf"))) + QStringLiteral(" --cache-dir ")
               + quoted(path(QStringLiteral("cache"))) + QStringLiteral(" --vfs-cache-mode writes");
    }

    // Appends script lines for the engine; each line gets its line end.
    void script(const QStringList& lines)
    {
        QFile control(path(QStringLiteral("photos.ctl")));
        ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Append));
        for (const QString& line : lines)
            control.write(line.toUtf8() + '\n');
    }

private:
    QTemporaryDir m_dir;
};

} // namespace tessel::test
