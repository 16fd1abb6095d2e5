// The main window's bucket actions: Connect, Disconnect and Edit from the
// bottom panel, and Connect, Disconnect, Rename, Remove empty folders and
// Delete from the grid's popup menu.

#include "TFrmMain.h"

#include "BucketName.h"
#include "ConfigStore.h"
#include "Error.h"
#include "ModalBoxes.h"
#include "Platform.h"
#include "StandardError.h"
#include "Text.h"
#include "TextFile.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <optional>

using tessel::ModalBoxes;

namespace {

// Shows the progress page while it lives; the list page comes back also when
// an error ends the action.
class ProgressPage {
public:
    ProgressPage(QStackedWidget* pages, QWidget* progress, QWidget* list)
        : m_pages(pages), m_list(list)
    {
        m_pages->setCurrentWidget(progress);
    }
    ~ProgressPage() { m_pages->setCurrentWidget(m_list); }
    // Not copyable: a copy would switch back to the list page a second time when it goes.
    ProgressPage(const ProgressPage&) = delete;
    ProgressPage& operator=(const ProgressPage&) = delete;

private:
    QStackedWidget* m_pages;
    QWidget* m_list;
};

// Drops trailing delimiters but keeps a lone one: "/mnt/b//" gives "/mnt/b", and "/" stays "/"
// because the loop stops at one character.
QString withoutTrailingDelimiters(QString path, QChar delimiter)
{
    while (path.size() > 1 && path.endsWith(delimiter))
        path.chop(1);
    return path;
}

// The chosen folder as a path below the bucket's root, which is mounted at
// mountRoot: "<root>/2020/a" gives "/2020/a", the root itself "/". Nothing
// when the folder is not inside the mount.
std::optional<QString> pathBelowMount(const QString& chosen, const QString& mountRoot,
                                      QChar delimiter, Qt::CaseSensitivity cs)
{
    if (mountRoot.isEmpty())
        return std::nullopt;
    const QString folder = withoutTrailingDelimiters(chosen, delimiter);
    // The mount's root itself matches even when the chosen folder ends in delimiters, since they
    // were dropped first.
    if (folder.compare(mountRoot, cs) == 0)
        return QString(delimiter);
    // The delimiter after mountRoot keeps a sibling out: with root "/mnt/b", the folder
    // "/mnt/bx/a" gives nothing.
    if (!folder.startsWith(mountRoot + delimiter, cs))
        return std::nullopt;
    // Keeps the leading delimiter: root "/mnt/b" and folder "/mnt/b/2020/a" give "/2020/a".
    return folder.mid(mountRoot.size());
}

// True when the bracketed name stands anywhere in the file, compared with case.
bool fileMentions(const QString& fileName, const QString& bracketedName)
{
    tessel::TextLines text;
    QString errorText;
    // The lock is held while the file is read, until the function returns.
    const auto lock = tessel::textfile::lockFiles();
    // Any status other than Read, a missing file included, is thrown as an error rather than
    // answered with false.
    if (tessel::textfile::read(fileName, text, errorText) != tessel::textfile::ReadStatus::Read)
        throw tessel::Error(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, errorText));
    const QByteArray needle = bracketedName.toUtf8();
    for (const QByteArray& line : text.lines) {
        // A byte search in each line: the bracketed name counts wherever it stands, not only as a
        // section heading.
        if (line.contains(needle))
            return true;
    }
    return false;
}

} // namespace

void TFrmMain::connectListActions()
{
    // The button and the popup entry of each action share one slot, each wrapped by
    // guardedHandler.
    connect(btnEdit, &QPushButton::clicked, this, guardedHandler(&TFrmMain::RVMainDblClick));
    connect(btnActivate, &QPushButton::clicked, this, guardedHandler(&TFrmMain::Activate1Click));
    connect(btnDeactivate, &QPushButton::clicked, this, guardedHandler(&TFrmMain::Deactivate1Click));
    connect(Activate1, &QAction::triggered, this, guardedHandler(&TFrmMain::Activate1Click));
    connect(Deactivate1, &QAction::triggered, this, guardedHandler(&TFrmMain::Deactivate1Click));
    connect(Rename1, &QAction::triggered, this, guardedHandler(&TFrmMain::Rename1Click));
    connect(Clean1, &QAction::triggered, this, guardedHandler(&TFrmMain::Clean1Click));
    connect(Delete1, &QAction::triggered, this, guardedHandler(&TFrmMain::Delete1Click));
    // The entries are set for the row selected at that moment, and then the menu opens at the
    // clicked point, mapped from viewport to screen coordinates.
    connect(RVMain, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        tessel::guarded(m_boxes, [this, position] {
            PopupRVMainPopup();
            PopupRVMain->popup(RVMain->viewport()->mapToGlobal(position));
        });
    });
}

void TFrmMain::PopupRVMainPopup()
{
    const int row = selectedRow();
    const bool selected = row >= 0;
    // Connected and connect-offered are asked separately: Disconnect depends only on connect not
    // being offered, while Rename and Delete depend on the bucket not being connected.
    const bool connected = selected && isBucketConnected(cell(0, row));
    const bool connectOffered = selected && offersConnect(cell(0, row));
    Activate1->setEnabled(connectOffered);
    Deactivate1->setEnabled(selected && !connectOffered);
    Rename1->setEnabled(selected && !connected);
    Clean1->setEnabled(connected);
    Delete1->setEnabled(selected && !connected);
}

void TFrmMain::Activate1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // The buttons are set before connectBucket runs, so they stay set if it throws; the list page
    // returns whenever this method leaves.
    ProgressPage progress(PageControl, TabProgress, TabList);
    btnActivate->setEnabled(false);
    btnEdit->setEnabled(false);
    btnDeactivate->setEnabled(true);
    connectBucket(cell(0, row));
}

void TFrmMain::Deactivate1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    {
        // The inner scope brings the list page back before the buttons are reset; a throw from
        // disconnectBucket leaves the buttons as they were.
        ProgressPage progress(PageControl, TabProgress, TabList);
        disconnectBucket(cell(0, row));
    }
    btnActivate->setEnabled(true);
    btnDeactivate->setEnabled(false);
    btnEdit->setEnabled(true);
}

void TFrmMain::RVMainDblClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString name = cell(0, row);
    // A double click on a connected bucket does nothing.
    if (!isBucketConnected(name))
        editBucket(name);
}

void TFrmMain::Delete1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString name = cell(0, row);
    // Offered only for a bucket that is not connected: one whose engine is
    // starting, running or ending stays.
    if (isBucketConnected(name))
        return;
    if (!m_boxes.confirm(ModalBoxes::Icon::Question,
                         QStringLiteral("Are you really sure you want to delete ") + name
                             + QLatin1Char('?')))
        return;
    // After the bucket is deleted from the store, the configuration is reloaded so that the grid
    // no longer lists it.
    store().deleteBucket(name);
    reloadConfiguration();
}

void TFrmMain::Rename1Click()
{
    // A cancelled box gives an empty string, which the empty-name check below refuses.
    const QString input = m_boxes.inputBox(QStringLiteral("New name"), QStringLiteral("New name"),
                                           QString())
                              .value_or(QString());
    // The empty and "settings" checks use the trimmed text, while the new name is built from the
    // raw input by cleanBucketName.
    const QString trimmed = tessel::trimControls(input);
    if (trimmed.isEmpty()) {
        m_boxes.showMessage(QStringLiteral("You can't use an empty name"));
        return;
    }
    // Lower-cased in the current locale, so "Settings" is refused too.
    if (QLocale().toLower(trimmed) == u"settings") {
        m_boxes.showMessage(QStringLiteral("You can't use settings as bucket name"));
        return;
    }
    const QString newName = tessel::cleanBucketName(input);
    if (tessel::ConfigStore::isReservedBucketName(newName)) {
        m_boxes.showMessage(QStringLiteral("You can't use %1 as bucket name: brindle Tessel keeps "
                                           "its own settings in a file of that name")
                                .arg(newName));
        return;
    }
    // Looked up in brackets, as a section heading would stand, and with case: "[Photos]" does not
    // match "[photos]".
    if (fileMentions(ConfigFile, u'[' + newName + u']')) {
        m_boxes.showMessage(QStringLiteral("A brindle Tessel with this name already exist"));
        return;
    }
    // The row is read only after the questions are answered; a bucket connected meanwhile is left
    // unchanged, without a message.
    const int row = selectedRow();
    if (row < 0 || isBucketConnected(cell(0, row)))
        return;
    store().renameBucketSection(cell(0, row), newName);
    reloadConfiguration();
}

void TFrmMain::Clean1Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString name = cell(0, row);
    // The stored mount point is both where the folder picker starts and, with trailing delimiters
    // dropped, the base from which the mount root is built.
    const QString mountPoint = getBucketValue(name, QStringLiteral("mountpoint"), false);
    const std::optional<QString> chosen =
        m_boxes.pickFolder(QStringLiteral("Select base directory"), mountPoint);
    if (!chosen)
        return;

    // The engine only sees the bucket: the chosen folder must lie in its mount.
    const QChar delimiter = m_platform.pathDelimiter();
    const QString root = mountTarget(withoutTrailingDelimiters(mountPoint, delimiter), name);
    const std::optional<QString> relativePath =
        pathBelowMount(*chosen, root, delimiter,
                       m_platform.pathsIgnoreCase() ? Qt::CaseInsensitive : Qt::CaseSensitive);
    // Also reached when root is empty, since pathBelowMount then gives nothing; the message tells
    // which case it was.
    if (!relativePath) {
        m_boxes.showMessage(
            root.isEmpty()
                ? QStringLiteral("The bucket %1 has no mount point, so no folder of it can be chosen.")
                      .arg(name)
                : QStringLiteral("The folder %1 is not inside the bucket's mount point %2.")
                      .arg(*chosen, root));
        return;
    }
    // The engine gets "<name>:<bucketid><path>", for example "b:id/2020/a", and runs detached: the
    // window neither waits for it nor learns how it ended.
    const QString bucketId = getBucketValue(name, QStringLiteral("bucketid"), false);
    // The engine finds the remote in the engine configuration file.
    QProcess::startDetached(AppDataFolder + RCCommand,
                            {QStringLiteral("rmdirs"), name + u':' + bucketId + *relativePath,
                             QStringLiteral("--config"), ConfigFile});
}
