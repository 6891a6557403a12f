/*
 * Turns the updater's three signals into something the user sees, connected once in the
 * constructor. The userInitiated flag carried by each signal picks the form: a check the user
 * asked for opens a window for every outcome, while a scheduled one shows a tray message for a
 * found update and otherwise stays silent.
 */
#include "app/ui/UpdateNotifier.h"

#include "BuildInfo.h"
#include "app/UpdateMessage.h"
#include "platform/tray/StatusItem.h"
#include "platform/update/SoftwareUpdater.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace quenrow {

namespace {

// The box has no parent and deletes itself when closed, so callers show it and keep no pointer.
// Being non-modal, it lets the rest of the app go on working.
QMessageBox *messageBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    return box;
}

} // namespace

UpdateNotifier::UpdateNotifier(SoftwareUpdater &updater, StatusItem &statusItem, QObject *parent)
    : QObject(parent)
    , m_statusItem(statusItem)
{
    connect(&updater, &SoftwareUpdater::updateFound, this, &UpdateNotifier::showFound);
    connect(&updater, &SoftwareUpdater::noUpdateFound, this, &UpdateNotifier::showNotFound);
    connect(&updater, &SoftwareUpdater::checkFailed, this, &UpdateNotifier::showFailed);
}

void UpdateNotifier::showFound(const UpdateItem &item, bool userInitiated)
{
    const UpdateMessage message =
        UpdateMessage::forUpdate(item, QString::fromLatin1(BuildInfo::version));
    if (!userInitiated) {
        m_statusItem.showMessage(message.title,
                                 QStringLiteral("Choose Check for Updates… in the Quenrow "
                                                "menu to see what is new."));
        return;
    }
    QMessageBox *box = messageBox(QMessageBox::Information, message.title, message.text);
    // An empty link gets no button: with only a download link the box offers "Download" and
    // "Later".
    const auto addLink = [box](const QString &label, const QUrl &link) {
        if (link.isEmpty())
            return;
        QPushButton *open = box->addButton(label, QMessageBox::AcceptRole);
        // Captures the link by value, because the click comes long after showFound() has returned.
        connect(open, &QPushButton::clicked, [link] { QDesktopServices::openUrl(link); });
    };
    addLink(QStringLiteral("Release Notes"), message.releaseNotesLink);
    addLink(QStringLiteral("Download"), message.downloadLink);
    // As the only button with the reject role, this is also what Escape triggers.
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->show();
}

void UpdateNotifier::showNotFound(bool userInitiated)
{
    if (!userInitiated)
        return;
    messageBox(QMessageBox::Information, QStringLiteral("You're up to date"),
               QStringLiteral("Quenrow %1 is the newest version available.")
                   .arg(QString::fromLatin1(BuildInfo::version)))
        ->show();
}

void UpdateNotifier::showFailed(const QString &message, bool userInitiated)
{
    // Scheduled checks fail quietly; the updater has logged it.
    if (!userInitiated)
        return;
    messageBox(QMessageBox::Warning, QStringLiteral("Update check failed"), message)->show();
}

} // namespace quenrow
