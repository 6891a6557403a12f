/*
 * Builds one app's card and edits its webhook in place. A new Consumer, opening or closing the
 * editor and a rejected address all end in refresh(), which derives the texts and the visible page
 * of the webhook line from m_consumer, m_editingWebhook and m_webhookError. Clicks leave through
 * the two callbacks, and the row's copy of the app changes only when setConsumer() brings another
 * one. A saved address therefore appears in the row only after the owner has passed it back.
 */
#include "settings/ui/ConsumerRow.h"

#include "settings/ConnectedAppsText.h"
#include "settings/WebhookEntry.h"
#include "settings/ui/PaneWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace quenrow {

namespace {

// One line, shortened in the middle when narrow; the whole address stays its
// accessible name and tooltip.
class MiddleElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // Keeps the uncut string in m_full because text() holds only the shortened form; eliding from
    // text() would lose more characters with every resize.
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(text);
        setToolTip(text);
        elide();
    }

    // A QLabel without word wrap asks for the width of its whole text as its minimum. Lowering
    // that to 40 lets the layout squeeze the label, so that eliding has something to do.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    // Elides again from the full string at each new width, so widening the row brings the hidden
    // middle back.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width())); }

    QString m_full;
};

QPushButton *borderless(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    // Push buttons inside a QDialog are auto-default unless told otherwise, so Return could press
    // one of them when the pane sits in a dialog.
    button->setAutoDefault(false);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    return button;
}

QPushButton *plain(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

} // namespace

ConsumerRow::ConsumerRow(const Consumer &consumer,
                         std::function<void(const std::optional<WebhookAddress> &)> onEditWebhook,
                         std::function<void()> onRevoke, QWidget *parent)
    : QFrame(parent)
    , m_consumer(consumer)
    , m_onEditWebhook(std::move(onEditWebhook))
    , m_onRevoke(std::move(onRevoke))
{
    setObjectName(QStringLiteral("consumerRow"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);

    // Identity line.
    auto *identity = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // Created empty, like the other labels that depend on the app; refresh() fills them at the end
    // of the constructor.
    m_name = PaneWidgets::text({}, 13, QFont::DemiBold, this);
    m_name->setObjectName(QStringLiteral("name"));
    names->addWidget(m_name);
    auto *info = new QHBoxLayout;
    info->setSpacing(6);
    m_paired = PaneWidgets::secondaryText({}, 11, this);
    m_paired->setObjectName(QStringLiteral("paired"));
    m_access = PaneWidgets::secondaryText({}, 11, this);
    m_access->setObjectName(QStringLiteral("access"));
    info->addWidget(m_paired);
    info->addWidget(m_access);
    info->addStretch(1);
    names->addLayout(info);
    identity->addLayout(names, 1);
    QPushButton *revoke = borderless(QStringLiteral("Revoke"), this);
    PaneWidgets::setColour(revoke, PaneWidgets::red());
    connect(revoke, &QPushButton::clicked, this, [this] { m_onRevoke(); });
    identity->addWidget(revoke);
    card->addLayout(identity);

    // Webhook line: the symbol, then the editor, the address or the "none" text.
    auto *webhook = new QHBoxLayout;
    webhook->setSpacing(8);
    webhook->addWidget(PaneWidgets::symbol(QStringLiteral("arrow.uturn.forward.circle"), 11,
                                           PaneWidgets::secondary(this), this));
    // Exactly one of the three pages shows at a time. The stack's size hint covers its largest
    // page, so the line keeps its height when the editor opens.
    m_webhookLine = new QStackedWidget(this);
    webhook->addWidget(m_webhookLine, 1);
    card->addLayout(webhook);

    m_editor = new QWidget(m_webhookLine);
    auto *editor = new QHBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(8);
    m_webhookEdit = new QLineEdit(m_editor);
    m_webhookEdit->setObjectName(QStringLiteral("webhookEdit"));
    m_webhookEdit->setPlaceholderText(ConnectedAppsText::exampleWebhook);
    PaneWidgets::setMonospaced(m_webhookEdit, 11);
    // Return saves nothing, here or in a dialog around the pane.
    m_webhookEdit->installEventFilter(this);
    editor->addWidget(m_webhookEdit, 1);
    QPushButton *save = plain(QStringLiteral("Save"), m_editor);
    connect(save, &QPushButton::clicked, this, &ConsumerRow::saveWebhook);
    editor->addWidget(save);
    QPushButton *cancel = plain(QStringLiteral("Cancel"), m_editor);
    connect(cancel, &QPushButton::clicked, this, &ConsumerRow::closeEditor);
    editor->addWidget(cancel);
    m_webhookLine->addWidget(m_editor);

    m_shown = new QWidget(m_webhookLine);
    auto *shown = new QHBoxLayout(m_shown);
    shown->setContentsMargins(0, 0, 0, 0);
    auto *address = new MiddleElidedLabel(m_shown);
    // The header knows this only as a QLabel, since the subclass is local to this file. refresh()
    // casts it back with static_cast, so the object assigned here must remain a MiddleElidedLabel.
    m_address = address;
    m_address->setObjectName(QStringLiteral("webhookAddress"));
    // Keeps an address that happens to contain markup characters from being rendered as rich text.
    m_address->setTextFormat(Qt::PlainText);
    PaneWidgets::setMonospaced(m_address, 11);
    PaneWidgets::setColour(m_address, PaneWidgets::secondary(this));
    shown->addWidget(m_address, 1);
    m_edit = borderless(QStringLiteral("Edit"), m_shown);
    // Reads m_consumer at the time of the click, so the editor starts from the latest address that
    // setConsumer() delivered.
    connect(m_edit, &QPushButton::clicked, this, [this] {
        openEditor(m_consumer.webhookURL ? m_consumer.webhookURL->text() : QString());
    });
    shown->addWidget(m_edit);
    m_webhookLine->addWidget(m_shown);

    m_none = new QWidget(m_webhookLine);
    auto *none = new QHBoxLayout(m_none);
    none->setContentsMargins(0, 0, 0, 0);
    none->addWidget(PaneWidgets::secondaryText(QStringLiteral("No webhook — this app polls only."),
                                               11, m_none));
    none->addStretch(1);
    QPushButton *add = borderless(QStringLiteral("Add"), m_none);
    connect(add, &QPushButton::clicked, this, [this] { openEditor({}); });
    none->addWidget(add);
    m_webhookLine->addWidget(m_none);

    m_error = PaneWidgets::text({}, 10, QFont::Normal, this);
    m_error->setObjectName(QStringLiteral("webhookError"));
    PaneWidgets::setColour(m_error, PaneWidgets::red());
    card->addWidget(m_error);

    // Must stay last: it writes to the labels and switches the stack, all of which have to exist
    // by then.
    refresh();
}

// While the editor is open, a new address goes into m_consumer but stays out of sight, because
// refresh() keeps the editor page in front; it shows once the editor closes. Name, pairing date
// and audio right change at once.
void ConsumerRow::setConsumer(const Consumer &consumer)
{
    m_consumer = consumer;
    refresh();
}

// The filter sees the key before the line edit does. Returning true ends its delivery, so the edit
// emits no returnPressed and the key does not travel up to a dialog's default button. Key_Enter is
// the one on the numeric keypad.
bool ConsumerRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_webhookEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Overwrites whatever an earlier, cancelled edit left in the field. The focus comes after
// refresh(), which first brings the editor's page to the front.
void ConsumerRow::openEditor(const QString &text)
{
    m_webhookEdit->setText(text);
    m_editingWebhook = true;
    refresh();
    m_webhookEdit->setFocus();
}

// Serves Cancel as well as a successful save. Dropping the error here means the next opening
// starts without the old message.
void ConsumerRow::closeEditor()
{
    m_editingWebhook = false;
    m_webhookError.reset();
    refresh();
}

// The editor closes before the callback runs, so the row has left editing mode if the owner calls
// setConsumer() from inside it. Nothing touches the row after the callback. For example, with
// address A stored and B typed, Save first returns to showing A, and B appears when setConsumer()
// delivers it.
void ConsumerRow::saveWebhook()
{
    const WebhookEntry entry = WebhookEntry::check(m_webhookEdit->text());
    switch (entry.outcome) {
    case WebhookEntry::Outcome::remove:
        closeEditor();
        m_onEditWebhook(std::nullopt);
        return;
    case WebhookEntry::Outcome::save:
        closeEditor();
        m_onEditWebhook(entry.address);
        return;
    case WebhookEntry::Outcome::reject:
        // The editor stays open with the typed text, so the user can correct it and save again.
        m_webhookError = ConnectedAppsText::webhookError();
        refresh();
        return;
    }
}

void ConsumerRow::refresh()
{
    m_name->setText(m_consumer.name);
    m_paired->setText(ConnectedAppsText::pairedLine(m_consumer.createdAt));
    m_access->setText(m_consumer.canReadAudio ? QStringLiteral("• Can read raw audio")
                                              : QStringLiteral("• Transcript only"));
    // Editing takes precedence over a stored address, so an update arriving from outside cannot
    // close the editor under the user.
    if (m_editingWebhook) {
        m_webhookLine->setCurrentWidget(m_editor);
    } else if (m_consumer.webhookURL) {
        static_cast<MiddleElidedLabel *>(m_address)->setFullText(m_consumer.webhookURL->text());
        m_webhookLine->setCurrentWidget(m_shown);
    } else {
        m_webhookLine->setCurrentWidget(m_none);
    }
    m_error->setText(m_webhookError.value_or(QString()));
    // A hidden label takes no room in the card, so the row grows only while there is an error to
    // show.
    m_error->setVisible(m_editingWebhook && m_webhookError);
}

} // namespace quenrow
