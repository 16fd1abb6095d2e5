/*
 * Builds the shared column of the account dialogs. The constructor places the logo and the
 * heading; subclasses then call addLabeledEdit once per edit and addButtons last. addButtons must
 * come last because it fixes the tab order from the widgets recorded so far and gives the first of
 * them focus. keyPressEvent swallows Escape.
 */
#include "AccountWindow.h"

#include "PopupBox.h"
#include "Resources.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessel {

AccountWindow::AccountWindow(const QString& heading, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), Image1(new QLabel), HTMLabel1(new QLabel), m_column(new QVBoxLayout(this))
{
    // Every later widget goes into this one column, so the order of calls is the order on screen.
    m_column->setContentsMargins(18, 14, 18, 14);
    m_column->setSpacing(6);

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(resources::resourcePicture(QStringLiteral("logo_shadow")));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setStyleSheet(QStringLiteral("background: transparent;"));

    HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
    HTMLabel1->setTextFormat(Qt::RichText);
    HTMLabel1->setText(toQtRichText(heading));
    HTMLabel1->setAlignment(Qt::AlignHCenter);

    m_column->addWidget(Image1);
    m_column->addWidget(HTMLabel1);
}

QLineEdit* AccountWindow::addLabeledEdit(const QString& name, const QString& label, bool password)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    auto* caption = new QLabel(label);
    caption->setObjectName(name + QStringLiteral("Label"));
    caption->setBuddy(edit);
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
        // Every character shows as "*".
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    m_column->addSpacing(4);
    m_column->addWidget(caption);
    m_column->addWidget(edit);
    // Recorded so that addButtons can chain the tab order; an edit added after addButtons stays
    // out of it.
    m_tabOrder.append(edit);
    return edit;
}

void AccountWindow::addButtons(QPushButton* cancel, QPushButton* defaultButton)
{
    defaultButton->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(defaultButton);
    // The stretch pushes the row to the bottom when the window is taller than its content.
    m_column->addStretch(1);
    m_column->addLayout(row);
    m_tabOrder << cancel << defaultButton;
    // Pairwise calls chain the list. m_tabOrder is never empty here because both buttons were just
    // appended, so first() gives the first edit, or Cancel when there is none.
    for (qsizetype i = 1; i < m_tabOrder.size(); ++i)
        setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);
    m_tabOrder.first()->setFocus();
}

void AccountWindow::keyPressEvent(QKeyEvent* event)
{
    // No button is the cancel button, so Escape does nothing.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tessel
