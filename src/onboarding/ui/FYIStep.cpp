/*
 * Lays out a scrolling list of facts from OnboardingText above a footer with a sound preview
 * button. The page is static once built: the constructor calls row for each fact, and row both
 * returns the widget to place and records its two labels. After that, the preview button is the
 * one part that acts, reading the preferences at each click.
 */
#include "onboarding/ui/FYIStep.h"

#include "alerts/AudioEngine.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/OnboardingStyle.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "preferences/UserPreferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quenrow {

FYIStep::FYIStep(AudioEngine &audio, UserPreferences &preferences, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fyiStep"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        OnboardingStyle::text(QStringLiteral("A few things to know"), 24, QFont::Bold, this));
    header->addWidget(OnboardingStyle::secondaryText(OnboardingText::fyiSubtitle(), 13, this));
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(12);
    // The order of fyiRows becomes the order on screen and, through row, the order of the recorded
    // labels.
    for (const OnboardingText::Row &fact : OnboardingText::fyiRows())
        rows->addWidget(row(fact.icon, fact.title, fact.detail, content));
    // Takes up the spare height, so that a few short rows keep their spacing at the top instead of
    // spreading out.
    rows->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    m_preview = new QPushButton(QStringLiteral("Preview alert sound"), this);
    m_preview->setObjectName(QStringLiteral("previewSound"));
    m_preview->setAutoDefault(false);
    // Drawn once, at the pixel ratio and button text colour in force while the page is built.
    m_preview->setIcon(QIcon(QPixmap::fromImage(SystemSymbol::image(
        QStringLiteral("play.fill"), 12, m_preview->palette().color(QPalette::ButtonText),
        devicePixelRatioF()))));
    // The sound stored now, whatever it was when the page was built.
    connect(m_preview, &QPushButton::clicked, this,
            [&audio, &preferences] { audio.preview(preferences.soundName()); });
    footer->addWidget(m_preview);
    footer->addStretch();
    QLabel *note = OnboardingStyle::secondaryText(OnboardingText::fyiFooter(), 12, this);
    note->setWordWrap(false);
    footer->addWidget(note);
    column->addLayout(footer);
}

// Appends to m_titles and m_details together, so the same index in both lists belongs to the same
// fact. Each call adds an entry, which is why it is meant to run once per fact.
QWidget *FYIStep::row(const QString &icon, const QString &title, const QString &detail,
                      QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The accent colour is read from the new widget's palette, which it takes over from its
    // parent.
    QLabel *symbol = OnboardingStyle::symbol(icon, 16, OnboardingStyle::accent(widget), widget);
    symbol->setContentsMargins(0, 0, 0, 0);
    auto *iconBox = new QVBoxLayout;
    iconBox->setContentsMargins(3, 2, 3, 0);
    iconBox->addWidget(symbol);
    // Holds the symbol level with the title when the detail wraps and the row grows taller.
    iconBox->addStretch();
    row->addLayout(iconBox);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = OnboardingStyle::text(title, 14, QFont::DemiBold, widget);
    // OnboardingStyle::text leaves wrapping off, while secondaryText turns it on for the detail
    // below.
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    QLabel *detailLabel = OnboardingStyle::secondaryText(detail, 12, widget);
    texts->addWidget(detailLabel);
    // The stretch factor gives the texts the width left beside the symbol, which sets where they
    // wrap.
    row->addLayout(texts, 1);
    m_titles << titleLabel;
    m_details << detailLabel;
    return widget;
}

} // namespace quenrow
