/*
 * Builds the About dialog on the first show() and reuses it from then on. A single static pointer,
 * shared by show() and window(), holds it. Closing only hides the dialog, so its texts stay as
 * they were read at creation.
 */
#include "app/ui/AboutPanel.h"

#include "BuildInfo.h"
#include "app/AboutPanelText.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// The QPointer turns null if the dialog is destroyed, and show() then builds a new one.
QPointer<QDialog> &panel()
{
    static QPointer<QDialog> dialog;
    return dialog;
}

QDialog *createPanel()
{
    const QString productName = QString::fromLatin1(BuildInfo::productName);
    const AboutPanelText text = AboutPanelText::current();

    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("aboutPanel"));
    dialog->setWindowTitle(QStringLiteral("About ") + productName);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(32, 24, 32, 20);
    layout->setSpacing(8);

    auto *icon = new QLabel(dialog);
    const QIcon appIcon = QIcon::fromTheme(QString::fromLatin1(BuildInfo::applicationId));
    // With no such icon in the theme, the label stays in the layout without a picture.
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    auto *name = new QLabel(productName, dialog);
    name->setObjectName(QStringLiteral("productName"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    // Scaled from the label's own font: 10 pt becomes 14 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);

    auto *version = new QLabel(
        QStringLiteral("Version %1 (%2)").arg(text.applicationVersion, text.version), dialog);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setAlignment(Qt::AlignHCenter);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so its click arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::hide);
    layout->addWidget(buttons);

    // Comes last, when the size hint covers all the rows.
    dialog->setFixedSize(dialog->sizeHint());
    return dialog;
}

} // namespace

void AboutPanel::show()
{
    QPointer<QDialog> &dialog = panel();
    if (!dialog)
        dialog = createPanel();
    // On a dialog already visible show() changes nothing; the next two calls bring it forward.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Asking never builds the dialog: null before the first show().
QWidget *AboutPanel::window()
{
    return panel();
}

} // namespace quenrow
