#include "Resources.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QPalette>
#include <QStyleFactory>

namespace tessel::resources {

namespace {

// The pictures read so far, by file name. They go with the application
// object, before the graphics system they belong to.
struct Pictures {
    QHash<QString, QIcon> icons;
    QHash<QString, QPixmap> pixmaps;
};

Pictures& pictures()
{
    static Pictures* read = nullptr;
    if (!read) {
        read = new Pictures;
        qAddPostRoutine([] {
            delete read;
            read = nullptr;
        });
    }
    return *read;
}

QString imagePath(const QString& fileName)
{
    return QStringLiteral(":/tessel/images/") + fileName;
}

} // namespace

QIcon programIcon()
{
    return image(QStringLiteral("tessel.png"));
}

QIcon image(const QString& name)
{
    QHash<QString, QIcon>& icons = pictures().icons;
    const auto found = icons.constFind(name);
    if (found != icons.cend())
        return *found;
    return icons.insert(name, QIcon(imagePath(name))).value();
}

QPixmap resourcePicture(const QString& resourceName)
{
    const QString fileName = resourceName.toLower() + QStringLiteral(".png");
    QHash<QString, QPixmap>& pixmaps = pictures().pixmaps;
    const auto found = pixmaps.constFind(fileName);
    if (found != pixmaps.cend())
        return *found;
    return pixmaps.insert(fileName, QPixmap(imagePath(fileName))).value();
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
