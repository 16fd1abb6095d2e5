#include "TfrmQuota.h"

TfrmQuota::TfrmQuota(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmQuota"));
    setWindowTitle(QStringLiteral("Quota warning"));
}
