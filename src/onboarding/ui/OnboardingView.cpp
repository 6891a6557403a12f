/*
 * Drives the onboarding flow: one page per step in a stack, with a footer of dots, a Back button
 * and a primary button whose meaning depends on the step. The view holds the state, and render
 * copies it into the pages and the footer, so each handler changes members first and renders
 * afterwards. Permission requests are coroutines that can outlast the view, so they check that it
 * still exists after each wait. The pages report back through callbacks or write to the
 * preferences themselves.
 */
#include "onboarding/ui/OnboardingView.h"

#include "calendar/EventStore.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/CalendarsStep.h"
#include "onboarding/ui/CustomizeStep.h"
#include "onboarding/ui/FYIStep.h"
#include "onboarding/ui/RecordingPermissionsStep.h"
#include "onboarding/ui/StepDots.h"
#include "onboarding/ui/WelcomeStep.h"
#include "platform/audio/CapturePermissions.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quenrow {

namespace {

constexpr int welcomeButtonWidth = 180;

} // namespace

OnboardingView::OnboardingView(const Services &services, OnboardingStep initialStep,
                               std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_initialStep(initialStep)
    , m_onComplete(std::move(onComplete))
    , m_step(initialStep)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(40, 40, 40, 40);
    m_pages = new QStackedWidget(this);
    // Pages go in by the order of allCases, and render selects them by raw value. The two must
    // agree, or a step would show another step's page.
    for (const OnboardingStep step : OnboardingSteps::allCases())
        m_pages->addWidget(buildPage(step));
    content->addWidget(m_pages);
    column->addLayout(content, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(12);
    m_dots = new StepDots(this);
    footer->addWidget(m_dots, 0, Qt::AlignVCenter);
    footer->addStretch();
    m_back = new QPushButton(QStringLiteral("Back"), this);
    connect(m_back, &QPushButton::clicked, this, &OnboardingView::back);
    footer->addWidget(m_back, 0, Qt::AlignVCenter);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_primary->setMinimumHeight(32);
    QFont font = m_primary->font();
    font.setWeight(QFont::DemiBold);
    m_primary->setFont(font);
    // Prominent: filled in the accent colour.
    QPalette prominent = m_primary->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    m_primary->setPalette(prominent);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingView::pressPrimary);
    footer->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addLayout(footer);

    // Window-wide, whichever control has the focus (or none, once a pressed button
    // was disabled); a QWidget window has no default button or cancel key of its own.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        // Goes through click rather than pressPrimary, because click does nothing on a disabled
        // button. Return is therefore ignored while the welcome page waits for calendar access.
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, m_primary, &QPushButton::click);
    }
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, [this] {
        // Back is hidden on the welcome page, so Escape has no effect there.
        if (m_back->isVisible())
            m_back->click();
    });

    // Comes last because render uses the footer widgets and dereferences the welcome and recording
    // pages, which the loop above must have built.
    render();
}

// Creates the page for one step and keeps a typed pointer to it. The recording step leaves the
// switch and is built below it, as its page needs three callbacks.
QWidget *OnboardingView::buildPage(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome:
        m_welcomePage = new WelcomeStep(m_services.eventStore.database(), m_pages);
        return m_welcomePage;
    case OnboardingStep::calendars:
        m_calendarsPage = new CalendarsStep(m_services.eventStore, m_services.preferences, m_pages);
        return m_calendarsPage;
    case OnboardingStep::recording:
        break;
    case OnboardingStep::customize:
        m_customizePage = new CustomizeStep(m_services.preferences, m_pages);
        return m_customizePage;
    case OnboardingStep::fyi:
        m_fyiPage = new FYIStep(m_services.audio, m_services.preferences, m_pages);
        return m_fyiPage;
    }
    // The callbacks hold a guarded pointer and turn into no-ops once the view is gone.
    QPointer<OnboardingView> self = this;
    m_recordingPage =
        new RecordingPermissionsStep(RecordingPermissionsStep::Actions {[self] {
                                                                            if (self)
                                                                                self->grantMic();
                                                                        },
                                                                        [self] {
                                                                            if (self)
                                                                                self->grantScreen();
                                                                        },
                                                                        [self] {
                                                                            if (self)
                                                                                self->restartApp();
                                                                        }},
                                     m_pages);
    return m_recordingPage;
}

// Brings the whole window in line with the members. It can be called at any time after
// construction, and a change to a member it reads stays unseen until it runs.
void OnboardingView::render()
{
    m_pages->setCurrentIndex(OnboardingSteps::rawValue(m_step));
    m_dots->setCurrent(m_step);
    m_back->setVisible(m_step != OnboardingStep::welcome);
    m_primary->setText(OnboardingText::primaryButtonTitle(m_step, m_initialStep, m_accessGranted));
    // A minimum of 0 lifts the welcome page's wider minimum again on the other steps.
    m_primary->setMinimumWidth(m_step == OnboardingStep::welcome ? welcomeButtonWidth : 0);
    m_primary->setEnabled(!(m_step == OnboardingStep::welcome && m_requestingAccess));
    m_welcomePage->setState(m_requestingAccess, m_accessRefused);
    m_recordingPage->setState(m_micGranted, m_screenCaptureState, m_requestingMic);
    // Emitted after the widgets are updated, so a listener finds them matching the new state.
    Q_EMIT stateChanged();
}

void OnboardingView::setStep(OnboardingStep step)
{
    m_step = step;
    render();
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The system-audio check runs on the first show alone. After a grant that needs a restart the
    // check may still say no, and repeating it on a later show would turn grantedNeedsRestart back
    // into needsAccess.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_screenCaptureState =
        ScreenCaptureOnboardingStates::initial(m_services.permissions.screenCaptureAccess());
    render();
}

void OnboardingView::pressPrimary()
{
    switch (m_step) {
    case OnboardingStep::welcome:
        handleWelcome();
        return;
    case OnboardingStep::calendars:
        setStep(OnboardingStep::recording);
        return;
    case OnboardingStep::recording:
        // Noted when the user moves on from the page, whether or not anything was granted.
        m_services.preferences.setDidAskRecordingPermissions(true);
        // A flow opened on the recording step ends here. One opened on the welcome step goes on to
        // customize and fyi, and finishes there.
        if (m_initialStep == OnboardingStep::recording)
            finish();
        else
            setStep(OnboardingStep::customize);
        return;
    case OnboardingStep::customize:
        setStep(OnboardingStep::fyi);
        return;
    case OnboardingStep::fyi:
        finish();
        return;
    }
}

void OnboardingView::back()
{
    setStep(OnboardingSteps::previous(m_step));
}

void OnboardingView::finish()
{
    // A second press before the window is gone must not finish twice.
    if (m_finished)
        return;
    // Set before the callback runs, so a call that comes back into finish from there returns at
    // once. Both preferences are also written first, so the callback already sees them.
    m_finished = true;
    m_services.preferences.setDidCompleteOnboarding(true);
    m_services.preferences.setDidAskRecordingPermissions(true);
    if (m_onComplete)
        m_onComplete();
}

void OnboardingView::handleWelcome()
{
    // After a grant, returning to the welcome page and pressing the button moves on without asking
    // again.
    if (m_accessGranted) {
        setStep(OnboardingStep::calendars);
        return;
    }
    if (m_requestingAccess)
        return;
    // A QCoro task starts running when called and carries on after the returned object is dropped,
    // so nothing needs to wait for it here.
    auto request = requestCalendarAccess();
    Q_UNUSED(request)
}

QCoro::Task<> OnboardingView::requestCalendarAccess()
{
    // The guarded pointer lives in the coroutine's own frame and can still be read after the view
    // is destroyed; members may be touched only once it has been checked.
    QPointer<OnboardingView> self = this;
    // Set before the first wait, so a second press of the button already finds the request under
    // way.
    m_requestingAccess = true;
    render();
    const bool granted = co_await m_services.eventStore.requestAccess();
    if (!self)
        co_return;
    m_accessGranted = granted;
    // Refusal has its own flag because m_accessGranted is also false before anyone was asked.
    // After a refusal the button works again and a new press repeats the request.
    m_accessRefused = !granted;
    m_requestingAccess = false;
    // setStep renders too, so either branch shows the new state.
    if (granted)
        setStep(OnboardingStep::calendars);
    else
        render();
}

void OnboardingView::grantMic()
{
    // Keeps a second press from starting another request while one is waiting for its answer.
    if (m_requestingMic)
        return;
    // Enabling the microphone here is the user's consent to automatic recording on
    // this computer, as recording by hand would be.
    RecordingCoordinator::grantAutoRecordConsent(m_services.preferences.defaults());
    auto request = requestMicrophone();
    Q_UNUSED(request)
}

QCoro::Task<> OnboardingView::requestMicrophone()
{
    QPointer<OnboardingView> self = this;
    CapturePermissions &permissions = m_services.permissions;
    m_requestingMic = true;
    render();
    // The current authorization is read first, and a request is made only if it is not already
    // authorized. Both waits are followed by a check that the view still exists.
    bool granted = co_await permissions.microphoneAuthorization()
        == CapturePermissions::MicrophoneAuthorization::authorized;
    if (!self)
        co_return;
    if (!granted) {
        granted = co_await permissions.requestMicrophoneAccess();
        if (!self)
            co_return;
    }
    // Cleared together with storing the answer, so a single render shows both and a refused
    // request can be tried again.
    m_requestingMic = false;
    m_micGranted = granted;
    render();
}

void OnboardingView::grantScreen()
{
    // If the check already says yes, this process can use the permission, so the state becomes
    // granted with no restart asked for.
    if (m_services.permissions.screenCaptureAccess()) {
        m_screenCaptureState = ScreenCaptureOnboardingState::granted;
        render();
        return;
    }
    auto request = requestScreenCapture();
    Q_UNUSED(request)
}

QCoro::Task<> OnboardingView::requestScreenCapture()
{
    QPointer<OnboardingView> self = this;
    const bool granted = co_await m_services.permissions.requestScreenCaptureAccess();
    if (!self)
        co_return;
    // The first argument is false because grantScreen gets here only after the check said no. A
    // request answered with true gives grantedNeedsRestart, one answered with false gives
    // needsAccess.
    m_screenCaptureState = ScreenCaptureOnboardingStates::afterRequest(false, granted);
    render();
}

void OnboardingView::restartApp()
{
    // The restart function is optional; without one, the press does nothing.
    if (m_services.restart)
        m_services.restart();
}

} // namespace quenrow
