/*
 * Shows whether the local API server runs and which apps are paired with it, and lets the user
 * pair, edit and revoke them. Rows follow the registry: its change signal runs syncRows, so edits
 * and revocations go to the registry and not straight to the list. The server's state is copied
 * into members by refreshApiStatus and drawn by showApiStatus. At most one sheet and one revoke
 * alert are tracked, each by a pointer that is cleared before the dialog is dismissed, so a late
 * finished signal from an old one is ignored. Hiding the pane discards the dialogs and rows, and
 * showing it builds them again.
 */
#include "settings/ui/ConnectedAppsPane.h"

#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/Uuid.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "settings/ConnectedAppsText.h"
#include "settings/ui/ConsumerRow.h"
#include "settings/ui/PairSheet.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/TokenRevealSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>

namespace quenrow {

// The name by which setActiveSheet decides whether a request means the sheet already open. Two
// reveals of the same app are equal, reveals of different apps are not, and a reveal without an
// app counts as "pair".
QString ConnectedAppsPane::ActiveSheet::id() const
{
    if (kind == Kind::pair || !consumer)
        return QStringLiteral("pair");
    return QStringLiteral("reveal-") + Uuid::toString(consumer->id);
}

ConnectedAppsPane::ConnectedAppsPane(ConsumerStore &consumers, LocalAPIServer &apiServer,
                                     QWidget *parent)
    : QWidget(parent)
    , m_consumers(consumers)
    , m_apiServer(apiServer)
{
    setObjectName(QStringLiteral("connectedAppsPane"));

    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(buildServerCard());
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    stack->addWidget(buildHeader());

    m_list = new QWidget(content);
    m_rowsLayout = new QVBoxLayout(m_list);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    stack->addWidget(m_list);
    m_empty = buildEmptyState();
    m_empty->setParent(content);
    stack->addWidget(m_empty);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(
        new PaneScaffold(ConnectedAppsText::title, ConnectedAppsText::subtitle, content, this));

    connect(&m_consumers, &ConsumerStore::consumersChanged, this, &ConnectedAppsPane::syncRows);
    syncRows();
    // Draws the initial card from the members alone; the server is first asked when the pane is
    // shown.
    showApiStatus();
}

ConnectedAppsPane::~ConnectedAppsPane()
{
    // A sheet or alert still open must not report back into a pane being torn down.
    closeSheet();
    closeRevokeAlert();
}

// Creates the card with its texts blank. showApiStatus writes to the labels and the button made
// here, so this has to run before it.
QWidget *ConnectedAppsPane::buildServerCard()
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("serverCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    m_dot = new QLabel(card);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_statusLine = PaneWidgets::text({}, 13, QFont::Medium, card);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    lines->addWidget(m_statusLine);
    m_secondLine = PaneWidgets::secondaryText({}, 11, card);
    m_secondLine->setObjectName(QStringLiteral("secondLine"));
    lines->addWidget(m_secondLine);
    row->addLayout(lines);
    row->addStretch(1);
    m_start = new QPushButton(QStringLiteral("Start"), card);
    m_start->setAutoDefault(false);
    connect(m_start, &QPushButton::clicked, this, &ConnectedAppsPane::startServer);
    row->addWidget(m_start);
    return card;
}

QWidget *ConnectedAppsPane::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(PaneWidgets::text(QStringLiteral("Paired Apps"), 14, QFont::DemiBold, header));
    row->addStretch(1);
    auto *pairNew = new QPushButton(QStringLiteral("Pair New"), header);
    pairNew->setObjectName(QStringLiteral("pairNew"));
    pairNew->setAutoDefault(false);
    pairNew->setIcon(QIcon(QPixmap::fromImage(
        SystemSymbol::image(QStringLiteral("plus.circle.fill"), 14,
                            palette().color(QPalette::ButtonText), devicePixelRatioF()))));
    connect(pairNew, &QPushButton::clicked, this, [this] { setActiveSheet(ActiveSheet::pair()); });
    row->addWidget(pairNew);
    return header;
}

QWidget *ConnectedAppsPane::buildEmptyState()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *stack = new QVBoxLayout(empty);
    stack->setContentsMargins(0, 24, 0, 24);
    stack->setSpacing(6);
    stack->addWidget(
        PaneWidgets::symbol(QStringLiteral("link.circle"), 32, PaneWidgets::secondary(this), empty),
        0, Qt::AlignHCenter);
    QLabel *title =
        PaneWidgets::text(QStringLiteral("No apps paired yet"), 13, QFont::Medium, empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    stack->addWidget(title, 0, Qt::AlignHCenter);
    QLabel *sentence = PaneWidgets::secondaryText(
        QStringLiteral("Pair a local app (like tolvane) to let it fetch your transcripts over an "
                       "authenticated localhost API."),
        11, empty);
    sentence->setObjectName(QStringLiteral("emptyText"));
    sentence->setAlignment(Qt::AlignHCenter);
    sentence->setWordWrap(true);
    stack->addWidget(sentence);
    return empty;
}

// Takes a fresh copy of the server's state and redraws the card. Nothing here follows the server
// by itself, so this has to be called after anything that may start it.
void ConnectedAppsPane::refreshApiStatus()
{
    m_apiRunning = m_apiServer.isRunning();
    m_apiPort = m_apiServer.port();
    showApiStatus();
}

// The running flag and the port are looked at separately: the flag decides the dot, the first line
// and the Start button, the port decides the second line.
void ConnectedAppsPane::showApiStatus()
{
    if (m_apiRunning)
        PaneWidgets::setSymbol(m_dot, QStringLiteral("circle.fill"), 8, PaneWidgets::green());
    else
        PaneWidgets::setSymbol(m_dot, QStringLiteral("circle"), 8, PaneWidgets::secondary(this));
    m_statusLine->setText(m_apiRunning ? QStringLiteral("API server running")
                                       : QStringLiteral("API server not running"));
    if (m_apiPort) {
        m_secondLine->setText(ConnectedAppsText::serverAddress(*m_apiPort));
        PaneWidgets::setMonospaced(m_secondLine, 11);
        m_secondLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    } else {
        m_secondLine->setText(QStringLiteral("Starts when you pair an app."));
        // The label may still have the monospaced font of an address, so the pane's own font is
        // put back at the same 11 pixels.
        QFont font = QWidget::font();
        font.setPixelSize(11);
        m_secondLine->setFont(font);
        m_secondLine->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    m_start->setVisible(!m_apiRunning);
}

void ConnectedAppsPane::startServer()
{
    // Binding is quick and happens here; a server that runs already returns at once.
    // A failed bind is logged by the server and shows as "not running".
    m_apiServer.start();
    refreshApiStatus();
}

void ConnectedAppsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The pane was not reset in that case, so there is nothing to rebuild.
    if (event->spontaneous())
        return;
    syncRows();
    refreshApiStatus();
    // Uses the flag just read by refreshApiStatus; before that call it would still be the false
    // left by hideEvent. With no app paired the server is left alone.
    if (!m_consumers.consumers().isEmpty() && !m_apiRunning)
        startServer();
}

void ConnectedAppsPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window must not throw away an open sheet or a half-edited row.
    if (event->spontaneous())
        return;
    // Shown again, the pane starts afresh: no sheet, no alert, closed editors.
    closeSheet();
    closeRevokeAlert();
    // closeSheet leaves m_activeSheet alone, so it is cleared here.
    m_activeSheet.reset();
    m_revokeTarget.reset();
    m_apiRunning = false;
    m_apiPort.reset();
    clearRows();
}

// Matches the rows to the registry while keeping the widget of an app that stays, and with it any
// editor open there. Each app's row is taken out of m_rows, so those left over belong to apps that
// are gone. With rows A and B and a registry of B and C, B is updated, C is created and A is
// cleared away.
void ConnectedAppsPane::syncRows()
{
    const QList<Consumer> &consumers = m_consumers.consumers();
    QHash<QUuid, ConsumerRow *> kept;
    for (const Consumer &consumer : consumers) {
        // take gives null for an id without a row, which is how a new app is recognised.
        ConsumerRow *row = m_rows.take(consumer.id);
        if (row) {
            row->setConsumer(consumer);
        } else {
            const QUuid id = consumer.id;
            row = new ConsumerRow(
                consumer,
                [this, id](const std::optional<WebhookAddress> &url) { editWebhook(id, url); },
                [this, id] { askToRevoke(id); }, m_list);
            // At once, not on the layout's later pass, so a new row is there when its
            // sheet closes.
            row->show();
        }
        kept.insert(consumer.id, row);
        // Re-adding moves the row to its place in the registry's order.
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->addWidget(row);
    }
    // Has to come before the assignment: m_rows now holds only the leftovers, and clearing it
    // afterwards would remove the rows just kept.
    clearRows();
    m_rows = kept;
    m_list->setVisible(!consumers.isEmpty());
    m_empty->setVisible(consumers.isEmpty());
}

void ConnectedAppsPane::clearRows()
{
    for (ConsumerRow *row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        // Deferred deletion lets a row finish a handler that is still running; hiding takes it off
        // the screen until then.
        row->deleteLater();
    }
    m_rows.clear();
}

// Changes a copy of the app held by the row, so its other fields go back to the registry as they
// are. An empty optional is stored as no webhook address, and an id whose row is gone is ignored.
void ConnectedAppsPane::editWebhook(const QUuid &id, const std::optional<WebhookAddress> &url)
{
    const ConsumerRow *row = m_rows.value(id);
    if (!row)
        return;
    Consumer changed = row->consumer();
    changed.webhookURL = url;
    // This runs from a widget's callback, and an exception must not escape through Qt's event
    // handling.
    try {
        m_consumers.update(changed);
    } catch (const std::exception &) {
        // The row shows what the registry kept; the registry logs its failures.
    }
}

void ConnectedAppsPane::askToRevoke(const QUuid &id)
{
    const ConsumerRow *row = m_rows.value(id);
    if (!row)
        return;
    closeRevokeAlert();
    // A copy, since syncRows may delete the row while the alert is open. It is set after
    // closeRevokeAlert, which clears the target.
    m_revokeTarget = row->consumer();

    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("revokeAlert"));
    alert->setIcon(QMessageBox::Warning);
    const QString title = ConnectedAppsText::revokeTitle(m_revokeTarget->name);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setInformativeText(ConnectedAppsText::revokeMessage(m_revokeTarget->name));
    QPushButton *revoke = alert->addButton(QStringLiteral("Revoke"), QMessageBox::DestructiveRole);
    QPushButton *cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both choose "Cancel"; revoking takes a click.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(alert, &QDialog::finished, this, [this, alert, revoke] {
        // An alert that has been replaced or closed is no longer m_revokeAlert and must not use up
        // the target of a newer one.
        if (alert != m_revokeAlert)
            return;
        // Target and alert pointer are both cleared before revoke is called, so code that runs in
        // response to the change finds no alert pending.
        const std::optional<Consumer> target = std::exchange(m_revokeTarget, std::nullopt);
        const bool confirmed = alert->clickedButton() == revoke;
        m_revokeAlert = nullptr;
        alert->deleteLater();
        if (!confirmed || !target)
            return;
        try {
            m_consumers.revoke(target->id);
        } catch (const std::exception &) {
            // The app stays listed; the registry logs the failed write.
        }
    });
    // Set before opening, because the finished handler acts only for the alert stored here.
    m_revokeAlert = alert;
    alert->open();
}

// Dismisses the alert without revoking. The pointer is emptied first, so the finished handler
// would ignore this alert.
void ConnectedAppsPane::closeRevokeAlert()
{
    if (QMessageBox *alert = std::exchange(m_revokeAlert, nullptr)) {
        alert->hide();
        alert->deleteLater();
    }
    m_revokeTarget.reset();
}

// The one place where sheets are opened or switched. No value closes the current sheet, the sheet
// already open stays as it is, and a different one replaces it.
void ConnectedAppsPane::setActiveSheet(const std::optional<ActiveSheet> &sheet)
{
    // Pressing "Pair New" with the pair sheet open compares "pair" with "pair" and keeps the
    // dialog and what was typed in it. m_sheet is checked too, since a remembered kind without a
    // dialog still has to open one.
    const bool sameSheet = sheet && m_activeSheet && m_sheet && sheet->id() == m_activeSheet->id();
    m_activeSheet = sheet;
    if (sameSheet)
        return;
    // Emptying m_sheet here keeps the old dialog's finished handler from resetting the
    // m_activeSheet just assigned.
    closeSheet();
    if (!sheet)
        return;

    QDialog *dialog = nullptr;
    if (sheet->kind == ActiveSheet::Kind::pair) {
        dialog = new PairSheet(
            m_consumers,
            [this](const Consumer &paired) {
                // This is called from within the pair sheet, which the switch closes. closeSheet
                // only hides it and defers its deletion, so the sheet outlives the call.
                setActiveSheet(ActiveSheet::reveal(paired));
                // The token is on screen while the server comes up.
                startServer();
            },
            this);
    } else {
        dialog = new TokenRevealSheet(
            *sheet->consumer, [this] { setActiveSheet(std::nullopt); }, this);
    }
    // Any other way the sheet goes (its Cancel, Escape) leaves no sheet active.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (dialog != m_sheet)
            return;
        m_sheet = nullptr;
        m_activeSheet.reset();
        dialog->deleteLater();
    });
    // Stored before opening, as the handler above compares against it.
    m_sheet = dialog;
    dialog->open();
}

// Dismisses the dialog but leaves m_activeSheet to the caller: setActiveSheet has already given it
// the new value, and hideEvent resets it. Without an open sheet it does nothing.
void ConnectedAppsPane::closeSheet()
{
    if (QDialog *dialog = std::exchange(m_sheet, nullptr)) {
        dialog->hide();
        dialog->deleteLater();
    }
}

} // namespace quenrow
