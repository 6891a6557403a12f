/*
 * Builds the page that asks for the microphone and system audio, and shows their state. Clicks go
 * out through the three callbacks in Actions, and results come back through setState(), which
 * passes them to the two rows and the restart banner. The page keeps no permission flags of its
 * own, so what it shows is whatever the last setState() call gave it.
 */
#include "onboarding/ui/RecordingPermissionsStep.h"

#include "onboarding/OnboardingStep.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/OnboardingStyle.h"
#include "onboarding/ui/PermissionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

// Takes the actions by value, since each callback is moved once into the widget that runs it;
// `actions` is of no use after that.
RecordingPermissionsStep::RecordingPermissionsStep(Actions actions, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(OnboardingStyle::text(OnboardingText::pageTitle(OnboardingStep::recording),
                                            24, QFont::Bold, this));
    header->addWidget(OnboardingStyle::secondaryText(
        QStringLiteral("New in v0.2: Quenrow captures meetings and transcribes them on your "
                       "computer, no cloud. Two permissions to enable it."),
        13, this));
    column->addLayout(header);

    // Both rows start as not granted and not busy. The real state arrives with the first
    // setState(), so a grant made earlier shows only after that call.
    m_microphone = permissionRow(
        QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
        QStringLiteral("Captures your voice track. Audio stays on your computer."), false, false,
        OnboardingText::microphoneButtonTitle(false), std::move(actions.onGrantMic), this);
    column->addWidget(m_microphone);

    m_systemAudio = permissionRow(
        QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System audio"),
        QStringLiteral("The sound server captures system audio; no extra permission is needed. "
                       "Quenrow only reads audio, never pixels."),
        false, false, OnboardingText::systemAudioButtonTitle(false),
        std::move(actions.onGrantScreen), this);
    column->addWidget(m_systemAudio);

    m_banner = new FilledPanel(this);
    // The accent colour at 12 % opacity, so the banner stands out while its texts stay readable on
    // it.
    QColor tint = OnboardingStyle::accent(this);
    tint.setAlphaF(0.12);
    m_banner->setFill(tint);
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(12, 12, 12, 12);
    banner->setSpacing(10);
    banner->addWidget(
        OnboardingStyle::symbol(QStringLiteral("arrow.triangle.2.circlepath.circle.fill"), 22,
                                OnboardingStyle::accent(this), m_banner),
        0, Qt::AlignTop);
    auto *bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(4);
    bannerTexts->addWidget(OnboardingStyle::text(
        QStringLiteral("Quenrow needs to restart for system audio to take effect."), 12,
        QFont::Medium, m_banner));
    bannerTexts->addWidget(OnboardingStyle::secondaryText(
        QStringLiteral("Your existing recordings and settings are preserved."), 11, m_banner));
    banner->addLayout(bannerTexts);
    // The stretch takes the width left over and pushes the restart button to the right edge.
    banner->addStretch();
    m_restart = new QPushButton(QStringLiteral("Restart Quenrow"), m_banner);
    banner->addWidget(m_restart, 0, Qt::AlignTop);
    // An empty callback makes the click do nothing; calling an empty std::function would throw.
    connect(m_restart, &QPushButton::clicked, this, [onRestart = std::move(actions.onRestart)] {
        if (onRestart)
            onRestart();
    });
    // Hidden until setState() reports that a restart is needed. The layout skips hidden widgets,
    // so the banner leaves no gap. Its symbol, texts and button are its children and hide with it.
    m_banner->hide();
    column->addWidget(m_banner);

    column->addWidget(OnboardingStyle::secondaryText(
        QStringLiteral("Both are optional. The calendar-alerts side of Quenrow works either way."),
        11, this));
    // Takes the spare height at the bottom, which keeps the rows and the note together at the top.
    column->addStretch();
}

// Creates a row and gives it its first state in one call, so that it never appears with the blank
// label its constructor sets. The row belongs to `parent`; the caller still has to add it to a
// layout.
PermissionRow *RecordingPermissionsStep::permissionRow(const QString &icon, const QString &title,
                                                       const QString &detail, bool granted,
                                                       bool busy, const QString &buttonLabel,
                                                       std::function<void()> action,
                                                       QWidget *parent)
{
    auto *row = new PermissionRow(icon, title, detail, std::move(action), parent);
    row->setState(granted, busy, buttonLabel);
    return row;
}

// Safe to repeat with the same values, as each call sets every changeable part anew. Only the
// microphone row can be busy: system audio always gets false, so its button stays enabled until
// access is there.
void RecordingPermissionsStep::setState(bool micGranted,
                                        ScreenCaptureOnboardingState screenCaptureState,
                                        bool requestingMic)
{
    m_microphone->setState(micGranted, requestingMic,
                           OnboardingText::microphoneButtonTitle(micGranted));
    // The row and the banner are worked out from the same state by two separate tests, one for
    // access and one for a needed restart.
    const bool screenAccess = ScreenCaptureOnboardingStates::hasAccess(screenCaptureState);
    m_systemAudio->setState(screenAccess, false,
                            OnboardingText::systemAudioButtonTitle(screenAccess));
    m_banner->setVisible(ScreenCaptureOnboardingStates::needsRestart(screenCaptureState));
}

} // namespace quenrow
