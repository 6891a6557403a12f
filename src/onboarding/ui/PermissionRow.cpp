/*
 * Lays out one permission as a symbol, two texts and a button, and redraws the parts that depend
 * on whether it is granted. The constructor builds the widgets once; setState() then recolours the
 * symbol and updates the button. A click only runs the given action, so the row changes when its
 * owner calls setState() again.
 */
#include "onboarding/ui/PermissionRow.h"

#include "onboarding/ui/OnboardingStyle.h"
#include "platform/symbols/ui/SystemSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

namespace {

constexpr int iconSize = 20;
constexpr int buttonLabelWidth = 140;

} // namespace

PermissionRow::PermissionRow(const QString &icon, const QString &title, const QString &detail,
                             std::function<void()> action, QWidget *parent)
    : FilledPanel(parent)
    , m_iconName(icon)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    // As tall as its texts: the page's spare height goes below the last row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The fixed 30-pixel frame makes the texts of stacked rows start at the same x, however wide
    // each symbol is.
    auto *iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, 2, 0, 0);
    m_icon = OnboardingStyle::symbol(icon, iconSize, OnboardingStyle::accent(this), this);
    iconColumn->addWidget(m_icon, 0, Qt::AlignHCenter | Qt::AlignTop);
    auto *iconFrame = new QWidget(this);
    iconFrame->setFixedWidth(30);
    iconFrame->setLayout(iconColumn);
    row->addWidget(iconFrame, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(OnboardingStyle::text(title, 14, QFont::DemiBold, this));
    m_detail = OnboardingStyle::secondaryText(detail, 12, this);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);

    m_button = new QPushButton(this);
    // A minimum, not a fixed width: short labels leave the button at 140, a longer one can still
    // widen it.
    m_button->setMinimumWidth(buttonLabelWidth);
    row->addWidget(m_button, 0, Qt::AlignTop);
    connect(m_button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // Needs the symbol and button made above. The label stays empty until the owner's first
    // setState().
    setState(false, false, QString());
}

// The button is enabled only when both flags are false: granted false with busy true disables it
// but keeps the accent symbol, while granted true gives the green symbol and checkmark whatever
// busy says.
void PermissionRow::setState(bool granted, bool busy, const QString &buttonLabel)
{
    m_granted = granted;
    OnboardingStyle::setSymbol(m_icon, m_iconName, iconSize,
                               granted ? OnboardingStyle::green() : OnboardingStyle::accent(this));
    m_button->setText(buttonLabel);
    m_button->setIcon(granted ? QIcon(QPixmap::fromImage(
                          SystemSymbol::image(QStringLiteral("checkmark.circle.fill"), 16,
                                              OnboardingStyle::green(), devicePixelRatioF())))
                              : QIcon());
    m_button->setEnabled(!granted && !busy);
}

} // namespace quenrow
