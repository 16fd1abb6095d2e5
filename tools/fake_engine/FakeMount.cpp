#include "FakeMount.h"

#include "Console.h"
#include "MountMarker.h"
#include "StopSignal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdlib>

FakeMount::FakeMount(const QString& mountPoint, int unmountDelayMs, QObject* parent)
    : QObject(parent), m_mountPoint(mountPoint), m_unmountDelayMs(unmountDelayMs)
{
}

QString FakeMount::mount()
{
    if (m_mountPoint.isEmpty() || !QFileInfo(m_mountPoint).isDir())
        return {};
    const QString marker = fake_engine::mountMarker(m_mountPoint);
    if (QFileInfo::exists(marker))
        return QStringLiteral("mount point \"%1\": directory already mounted").arg(m_mountPoint);
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("mount point \"%1\": %2").arg(m_mountPoint, file.errorString());
    file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    m_mounted = true;
    return {};
}

void FakeMount::stop(int signalNumber)
{
    if (m_stopping)
        StopSignal::dieBy(signalNumber);
    m_stopping = true;
    console::writeStopping();
    QTimer::singleShot(m_unmountDelayMs, this, [this] {
        unmount();
        console::writeStopped();
        QCoreApplication::exit(0);
    });
}

void FakeMount::exitCleanly(int exitCode)
{
    unmount();
    std::_Exit(exitCode);
}

void FakeMount::unmount()
{
    if (m_mounted)
        QFile::remove(fake_engine::mountMarker(m_mountPoint));
    m_mounted = false;
}
