#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tessel {
class Platform;
} // namespace tessel

// The about box: logo, what the program is, a link to the maker's home page and
// the version.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // Links of the text open through the platform's browser.
    explicit TfrmAbout(tessel::Platform& platform, QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* HTMLabel1;
    QLabel* Label2;
    QLabel* lblVersion;
    QPushButton* btnClose;

private:
    void openLink(const QString& link);

    tessel::Platform& m_platform;
};
