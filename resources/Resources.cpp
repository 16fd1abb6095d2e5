#include "Resources.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

namespace tessel::resources {

QIcon programIcon()
{
    return image(QStringLiteral("tessel.png"));
}

QIcon image(const QString& name)
{
    return QIcon(QStringLiteral(":/tessel/images/") + name);
}

bool trySetStyle(const QString& name)
{
    QFile sheet(QStringLiteral(":/tessel/styles/") + name + QStringLiteral(".qss"));
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}

} // namespace tessel::resources
