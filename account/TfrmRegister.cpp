#include "TfrmRegister.h"

TfrmRegister::TfrmRegister(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRegister"));
    setWindowTitle(QStringLiteral("Register account"));
}
