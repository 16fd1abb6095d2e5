#include "TfrmCacheInformation.h"

TfrmCacheInformation::TfrmCacheInformation(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCacheInformation"));
    setWindowTitle(QStringLiteral("Important information"));
}
