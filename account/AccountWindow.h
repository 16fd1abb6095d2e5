#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tessel {

// The frame the login and register windows share: the logo, a heading, two
// labelled edits and a bottom row with Cancel on the left and the window's
// default button on the right. Escape does not close it; its title bar's close
// box does, with the result Cancel.
class AccountWindow : public QDialog {
    Q_OBJECT
public:
    QLabel* Image1;
    QLabel* HTMLabel1;

protected:
    AccountWindow(const QString& heading, QWidget* parent, Qt::WindowFlags flags);

    // A labelled edit in the window's column: its label above, named
    // "<name>Label".
    QLineEdit* addLabeledEdit(const QString& name, const QString& label, bool password);
    // The bottom row; the tab order runs through the edits, then Cancel, then
    // the default button.
    void addButtons(QPushButton* cancel, QPushButton* defaultButton);

    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* m_column;
    QList<QWidget*> m_tabOrder;
};

} // namespace tessel
