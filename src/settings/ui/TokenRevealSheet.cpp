/*
 * Shows the token and the webhook secret of a newly paired consumer and holds the user until they
 * are copied. Each copy button writes its value to the clipboard, sets the flag it was given and
 * calls updateDone(). The Done button, reject() and closeEvent() all ask acknowledged() first, so
 * no way of closing handled here gets round it. Any new way to close the sheet needs the same
 * check.
 */
#include "settings/ui/TokenRevealSheet.h"

#include "platform/clipboard/ui/Clipboard.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "settings/ui/PaneWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace quenrow {

namespace {

void showMark(QToolButton *button, bool copied)
{
    const QString name =
        copied ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc");
    const QColor colour =
        copied ? PaneWidgets::green() : button->palette().color(QPalette::ButtonText);
    // A QIcon does not tell which symbol it was made from, so the name is kept on the button as a
    // property.
    button->setProperty("symbol", name);
    button->setIcon(QIcon(
        QPixmap::fromImage(SystemSymbol::image(name, 14, colour, button->devicePixelRatioF()))));
}

} // namespace

TokenRevealSheet::TokenRevealSheet(const Consumer &consumer, std::function<void()> onClose,
                                   QWidget *parent)
    : QDialog(parent)
    , m_consumer(consumer)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("tokenRevealSheet"));
    setWindowTitle(consumer.name + QStringLiteral(" paired"));
    setFixedWidth(500);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(
        PaneWidgets::symbol(QStringLiteral("checkmark.seal.fill"), 22, PaneWidgets::green(), this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *title =
        PaneWidgets::text(consumer.name + QStringLiteral(" paired"), 16, QFont::DemiBold, this);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    QLabel *warning = PaneWidgets::secondaryText(
        QStringLiteral("Copy BOTH values into that app now — Quenrow won't show them again. Done "
                       "unlocks after you've copied each one."),
        11, this);
    warning->setWordWrap(true);
    titles->addWidget(warning);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    // Each row is handed its own member flag by reference; the last argument prefixes the object
    // names, giving "tokenValue" and "tokenCopy" for this one.
    stack->addWidget(copyRow(QStringLiteral("Bearer token"), consumer.token, m_tokenCopied,
                             QStringLiteral("token")));
    stack->addWidget(copyRow(QStringLiteral("Webhook secret (for verifying signed payloads)"),
                             consumer.webhookSecret, m_secretCopied, QStringLiteral("secret")));

    auto *usage = new QLabel(this);
    usage->setTextFormat(Qt::RichText);
    // The text is read as HTML, so the angle brackets around the word token are escaped; otherwise
    // they would be taken for a tag and vanish.
    usage->setText(QStringLiteral("Consumer sends <code>Authorization: Bearer &lt;token&gt;</code> "
                                  "on every request. Webhook secret verifies "
                                  "<code>X-Quenrow-Signature</code> on delivered payloads."));
    QFont usageFont = usage->font();
    usageFont.setPixelSize(11);
    usage->setFont(usageFont);
    PaneWidgets::setColour(usage, PaneWidgets::secondary(this));
    usage->setWordWrap(true);
    stack->addWidget(usage);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Leaves it to updateDone() whether Enter presses this button; in a dialog, push buttons are
    // auto-default unless told otherwise.
    m_done->setAutoDefault(false);
    // Done does not close the dialog itself but calls the function given at construction, which
    // must therefore not be empty.
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (acknowledged())
            m_onClose();
    });
    buttons->addWidget(m_done);
    stack->addLayout(buttons);
    // Needs m_done, so it cannot run any earlier; the rows above call it from their click handlers
    // and not while they are built.
    updateDone();
}

QWidget *TokenRevealSheet::copyRow(const QString &label, const QString &value, bool &copied,
                                   const QString &name)
{
    auto *row = new QWidget(this);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *title = PaneWidgets::text(label, 11, QFont::Medium, row);
    PaneWidgets::setColour(title, PaneWidgets::secondary(this));
    column->addWidget(title);

    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    // Read-only but selectable: copying it by hand works, yet does not count.
    auto *field = new QLineEdit(value, row);
    field->setObjectName(name + QStringLiteral("Value"));
    field->setReadOnly(true);
    field->setFrame(false);
    field->setTextMargins(6, 6, 6, 6);
    PaneWidgets::setMonospaced(field, 11);
    // The cursor starts at the end of the text, which would scroll a long value so that its
    // beginning is cut off.
    field->setCursorPosition(0);
    line->addWidget(field, 1);

    auto *copy = new QToolButton(row);
    copy->setObjectName(name + QStringLiteral("Copy"));
    copy->setAutoRaise(true);
    copy->setToolTip(QStringLiteral("Copy to clipboard"));
    // The button can be reached with Tab, while a mouse click leaves the keyboard focus where it
    // was.
    copy->setFocusPolicy(Qt::TabFocus);
    showMark(copy, copied);
    // The value is captured as a copy, since the parameter may be gone by the time of the click.
    // The flag is captured by reference and must outlive the row: it has to be a member of the
    // sheet, never a local variable.
    connect(copy, &QToolButton::clicked, this, [this, copy, value, &copied] {
        Clipboard::writeSecret(value);
        copied = true;
        showMark(copy, true);
        updateDone();
    });
    line->addWidget(copy);
    column->addLayout(line);
    return row;
}

void TokenRevealSheet::updateDone()
{
    // Enabled and default change together, so Enter starts to press Done at the moment it unlocks.
    m_done->setEnabled(acknowledged());
    m_done->setDefault(acknowledged());
}

void TokenRevealSheet::reject()
{
    // Escape in a QDialog ends up here; until the values are acknowledged it does nothing.
    if (acknowledged())
        QDialog::reject();
}

void TokenRevealSheet::closeEvent(QCloseEvent *event)
{
    // Covers closing by the window's own close button. Once acknowledged, QDialog::closeEvent()
    // goes through reject(), which then lets it pass.
    if (!acknowledged()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace quenrow
