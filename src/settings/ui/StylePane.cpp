/*
 * Shows the alert styles as a grid of cards, with an attendees toggle and a preview button below.
 * A click on a card or the toggle is written to the preferences at once, and refresh() brings the
 * stored values back to the controls. The preview button sends a notification without a payload;
 * it needs none, because the chosen style has been stored by then.
 */
#include "settings/ui/StylePane.h"

#include "alerts/ui/StyleCard.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

const QString StylePane::title = QStringLiteral("Style");
const QString StylePane::subtitle = QStringLiteral("Pick how the full-screen alert looks.");
const QString StylePane::attendeesTitle = QStringLiteral("Show attendees on the alert");
const QString StylePane::attendeesCaption =
    QStringLiteral("Lists the first 4 attendees, plus a count for the rest.");

namespace {

// A grouped setting on a faint rounded panel.
class TintedPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Paints just the backing: grey at 8 percent opacity without an outline, so the window
        // colour shows through. The child widgets draw themselves on top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill(Qt::gray);
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

StylePane::StylePane(UserPreferences &preferences, NotificationHub &notifications, QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_notifications(notifications)
{
    setObjectName(QStringLiteral("stylePane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    m_group = new QButtonGroup(this);
    // With an exclusive group, a click on the checked card leaves it checked, so the user cannot
    // end up with no style selected.
    m_group->setExclusive(true);
    int index = 0;
    // Fills two columns row by row: index 0 goes to (0, 0), 1 to (0, 1), 2 to (1, 0) and 3 to (1,
    // 1). Each handler captures its style by value, as the loop variable is gone when a click
    // arrives. It writes this->preferences() because the constructor's parameter hides the method
    // of that name.
    for (const AlertStyle style : allAlertStyles) {
        auto *card = new StyleCard(style, content);
        m_group->addButton(card);
        m_cards.append(card);
        grid->addWidget(card, index / 2, index % 2);
        ++index;
        // Stored at once; a click on the checked card stores it again.
        connect(card, &StyleCard::clicked, this,
                [this, style] { this->preferences().setAlertStyle(style); });
    }
    stack->addLayout(grid);
    stack->addWidget(buildCustomize());

    m_preview = new QPushButton(QStringLiteral("Preview alert"), content);
    m_preview->setObjectName(QStringLiteral("previewAlert"));
    m_preview->setAutoDefault(false);
    m_preview->setMinimumWidth(160);
    // The symbol is drawn once, in the button's text colour and at the pixel ratio that hold while
    // the pane is built.
    m_preview->setIcon(QIcon(QPixmap::fromImage(SystemSymbol::image(
        QStringLiteral("play.fill"), 12, m_preview->palette().color(QPalette::ButtonText),
        devicePixelRatioF()))));
    connect(m_preview, &QPushButton::clicked, this,
            [this] { m_notifications.post(NotificationHub::Name::quenrowRequestStylePreview); });
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_preview);
    row->addStretch(1);
    stack->addLayout(row);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new PaneScaffold(title, subtitle, content, this));
    // Comes last, when the cards and the toggle that refresh() works on exist.
    startRefreshing();
}

QWidget *StylePane::buildCustomize()
{
    auto *section = new QWidget;
    auto *stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(PaneWidgets::text(QStringLiteral("Customize"), 13, QFont::DemiBold, section));

    auto *panel = new TintedPanel(section);
    auto *lines = new QVBoxLayout(panel);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(2);
    m_attendees = new QCheckBox(attendeesTitle, panel);
    m_attendees->setObjectName(QStringLiteral("showAttendees"));
    // Unlike clicked on the cards, toggled also fires when code changes the state, so a plain
    // setChecked() on this box would write the preference too.
    connect(m_attendees, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setShowAttendees(on); });
    lines->addWidget(m_attendees);
    QLabel *caption = PaneWidgets::secondaryText(attendeesCaption, 11, panel);
    caption->setObjectName(QStringLiteral("showAttendeesCaption"));
    caption->setWordWrap(true);
    lines->addWidget(caption);
    stack->addWidget(panel);
    return section;
}

void StylePane::refresh()
{
    const AlertStyle stored = preferences().alertStyle();
    // The exclusive group unchecks the others.
    for (StyleCard *card : std::as_const(m_cards)) {
        // Just the matching card is touched: Qt ignores an attempt to uncheck the checked button
        // of an exclusive group, so clearing the old card first would do nothing.
        if (card->style() == stored)
            PaneWidgets::setChecked(card, true);
    }
    PaneWidgets::setChecked(m_attendees, preferences().showAttendees());
}

} // namespace quenrow
