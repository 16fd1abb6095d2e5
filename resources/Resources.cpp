#include "Resources.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QPalette>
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

QPixmap resourcePicture(const QString& resourceName)
{
    return QPixmap(QStringLiteral(":/tessel/images/") + resourceName.toLower() + QStringLiteral(".png"));
}

bool trySetStyle(const QString& name)
{
    QFile sheet(QStringLiteral(":/tessel/styles/") + name + QStringLiteral(".qss"));
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // Links in rich-text labels take their colour from the palette; the
    // default blue does not read on the dark windows.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, QColor(0x8c, 0xc4, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xb8, 0xa8, 0xff));
    QApplication::setPalette(palette);
    return true;
}

} // namespace tessel::resources
