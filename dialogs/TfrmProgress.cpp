#include "TfrmProgress.h"

#include "Resources.h"

#include <QLabel>

TfrmProgress::TfrmProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmProgress"));
    setFixedSize(334, 131);

    const QSize pictureArea(315, 117);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(QRect(QPoint(8, 8), pictureArea));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(tessel::resources::programIcon().pixmap(pictureArea));
}
