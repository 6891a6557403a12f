/*
 * Offers the alert style as a grid of cards and the first lead time as a picker, both backed
 * directly by the preferences. User input is written to the preferences without touching the
 * widgets' state by hand; the change signal for either key then runs refresh, which sets the
 * widgets from what is stored. The signals used for input are ones that programmatic changes do
 * not emit, or are blocked, so refresh cannot trigger another write.
 */
#include "onboarding/ui/CustomizeStep.h"

#include "alerts/ui/StyleCard.h"
#include "onboarding/CustomizeChoices.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/OnboardingStyle.h"
#include "platform/defaults/UserDefaults.h"
#include "preferences/UserPreferences.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// secondaryText supplies the colour and wrapping; the weight is raised afterwards on a copy of the
// label's font, which keeps the pixel size set there.
QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label = OnboardingStyle::secondaryText(text, 13, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

CustomizeStep::CustomizeStep(UserPreferences &preferences, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("customizeStep"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(OnboardingStyle::text(QStringLiteral("Customize"), 24, QFont::Bold, this));
    header->addWidget(
        OnboardingStyle::secondaryText(OnboardingText::customizeSubtitle(), 13, this));
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 4, 0);
    sections->setSpacing(18);

    auto *styles = new QVBoxLayout;
    styles->setSpacing(8);
    styles->addWidget(heading(QStringLiteral("Alert style"), content));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // Exclusive, so checking one card unchecks the previous one. refresh relies on this and never
    // unchecks a card itself.
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    int index = 0;
    for (const AlertStyle style : allAlertStyles) {
        auto *card = new StyleCard(style, content);
        m_group->addButton(card);
        m_cards.append(card);
        // Two cards to a row, filled left to right: index 2 goes to row 1, column 0, and index 3
        // to row 1, column 1.
        grid->addWidget(card, index / 2, index % 2, Qt::AlignCenter);
        ++index;
        // The handler copies style, since the loop variable is gone by the time a card is clicked.
        connect(card, &StyleCard::clicked, this,
                [this, style] { m_preferences.setAlertStyle(style); });
    }
    styles->addLayout(grid);
    sections->addLayout(styles);

    auto *lead = new QVBoxLayout;
    lead->setSpacing(8);
    lead->addWidget(heading(QStringLiteral("Alert me"), content));
    auto *pickerRow = new QHBoxLayout;
    m_lead = new QComboBox(content);
    m_lead->setObjectName(QStringLiteral("leadPicker"));
    m_lead->setAccessibleName(QStringLiteral("Alert me"));
    m_lead->setMaximumWidth(280);
    // The seconds travel as item data, so neither the handler nor refresh depends on the wording
    // or order of the titles.
    for (const qint64 seconds : CustomizeChoices::leadChoices)
        m_lead->addItem(CustomizeChoices::leadChoiceTitle(seconds), QVariant(seconds));
    // activated reports a choice by the user and, unlike currentIndexChanged, stays silent when
    // refresh sets the index.
    connect(m_lead, &QComboBox::activated, this, [this](int chosen) {
        const qint64 seconds = m_lead->itemData(chosen).toLongLong();
        // The stored list is passed in along with the choice because the picker stands for one
        // value of a list, and the result replaces the whole list.
        m_preferences.setLeadTimesSeconds(
            CustomizeChoices::leadTimesAfterChoosing(m_preferences.leadTimesSeconds(), seconds));
    });
    pickerRow->addWidget(m_lead, 1);
    pickerRow->addStretch();
    lead->addLayout(pickerRow);
    lead->addWidget(OnboardingStyle::secondaryText(OnboardingText::leadTimeCaption(), 11, content));
    sections->addLayout(lead);
    sections->addStretch();

    // The scroll area becomes the owner of content, created above without a parent.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(&m_preferences.defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == u"alertStyle" || key == u"leadTimesSeconds")
            refresh();
    });
    refresh();
}

void CustomizeStep::refresh()
{
    const AlertStyle stored = m_preferences.alertStyle();
    for (StyleCard *card : std::as_const(m_cards)) {
        if (card->style() == stored) {
            // The blocker silences the card's own signals; the group still unchecks the previous
            // card, as that does not go through them.
            const QSignalBlocker blocker(card);
            card->setChecked(true);
        }
    }
    const qint64 shown = CustomizeChoices::shownLeadTime(m_preferences.leadTimesSeconds());
    const QSignalBlocker blocker(m_lead);
    // findData gives -1 for a lead time that is not among the choices, and index -1 leaves the
    // picker with no selection.
    m_lead->setCurrentIndex(m_lead->findData(QVariant(shown)));
}

} // namespace quenrow
