/*
 * Supplies the wording of the onboarding window: titles, button labels, captions and the rows of
 * the welcome and closing pages. Most functions return fixed text; the titles and button labels
 * depend on the step shown, the step the window opened with, or what has been granted. Nothing is
 * stored here, so a caller must ask again when one of those inputs changes. Several texts quote
 * each other or name settings pages, so a rename has to be carried through by hand.
 */
#include "onboarding/OnboardingText.h"

namespace quenrow {

// Depends on where the window opened, not on the page now shown, so the title stays the same
// through the whole flow. A window opened at the recording page, as launchStep() chooses for a
// user who has finished onboarding, gets the "New in" title.
QString OnboardingText::windowTitle(OnboardingStep initialStep)
{
    return initialStep == OnboardingStep::welcome ? QStringLiteral("Welcome to Quenrow")
                                                  : QStringLiteral("New in Quenrow v0.2");
}

QString OnboardingText::pageTitle(OnboardingStep step)
{
    // Without a default case, compilers that check enum switches can warn when a new step has no
    // title.
    switch (step) {
    case OnboardingStep::welcome:
        return QStringLiteral("Welcome to Quenrow");
    case OnboardingStep::calendars:
        return QStringLiteral("Pick your calendars");
    case OnboardingStep::recording:
        return QStringLiteral("On-device meeting recording");
    case OnboardingStep::customize:
        return QStringLiteral("Customize");
    case OnboardingStep::fyi:
        return QStringLiteral("A few things to know");
    }
    // Reached only by a value outside the enum; the title is then empty.
    return {};
}

// Each extra argument matters on one page only: accessGranted on welcome, initialStep on
// recording. The other pages ignore both.
QString OnboardingText::primaryButtonTitle(OnboardingStep step, OnboardingStep initialStep,
                                           bool accessGranted)
{
    switch (step) {
    case OnboardingStep::welcome:
        // Until access is granted, the button names the request instead of promising the next
        // page.
        return accessGranted ? QStringLiteral("Continue") : QStringLiteral("Grant Calendar Access");
    case OnboardingStep::recording:
        // Opened directly, the recording page stands alone and its button ends the window's
        // business; within the full flow, customize still follows.
        return initialStep == OnboardingStep::recording ? QStringLiteral("Done")
                                                        : QStringLiteral("Continue");
    case OnboardingStep::fyi:
        return QStringLiteral("Get Started");
    // Listed by name rather than left to a default, so that a new step draws a compiler warning
    // here too. Both fall through to the common label below.
    case OnboardingStep::calendars:
    case OnboardingStep::customize:
        break;
    }
    return QStringLiteral("Continue");
}

// Shows the state once access is there, and the action to take before that.
// systemAudioButtonTitle() follows the same pattern, with the same word for the granted state.
QString OnboardingText::microphoneButtonTitle(bool granted)
{
    return granted ? QStringLiteral("Granted") : QStringLiteral("Enable Microphone");
}

QString OnboardingText::systemAudioButtonTitle(bool hasAccess)
{
    return hasAccess ? QStringLiteral("Granted") : QStringLiteral("Enable System Audio");
}

QString OnboardingText::welcomeSubtitle()
{
    return QStringLiteral("Big, hard-to-miss alerts for the meetings you can't afford to miss.");
}

QList<OnboardingText::Row> OnboardingText::welcomeBullets()
{
    // Each row is a symbol name, a title and a detail text. The bullets leave the detail empty,
    // while fyiRows() fills it in. The times in the third bullet, 30, 5 and 1 minutes, all occur
    // among CustomizeChoices::leadChoices as 1800, 300 and 60.
    return {
        {QStringLiteral("rectangle.fill.on.rectangle.fill"),
         QStringLiteral("Full-screen alerts on every display"),
         {}},
        {QStringLiteral("speaker.wave.3.fill"),
         QStringLiteral("A loud alert sound that repeats until you respond"),
         {}},
        {QStringLiteral("clock.badge.checkmark.fill"),
         QStringLiteral("Multi-stage alerts: 30 min, 5 min, and 1 min before"),
         {}},
        {QStringLiteral("lock.shield.fill"),
         QStringLiteral("100% local. Your calendar never leaves your computer."),
         {}},
    };
}

QString OnboardingText::noCalendarFound()
{
    return QStringLiteral("No calendar found yet. Add one to continue.");
}

QString OnboardingText::addCalendarSource()
{
    return QStringLiteral("Add calendar source…");
}

QString OnboardingText::calendarsSubtitle()
{
    return QStringLiteral("Quenrow will alert you for events on the calendars you enable. You "
                          "can change this later.");
}

QString OnboardingText::calendarsHint()
{
    return QStringLiteral("Don't see a calendar?");
}

QString OnboardingText::customizeSubtitle()
{
    return QStringLiteral(
        "Pick how the alert looks and when it fires. Both adjustable later in Settings.");
}

// The limit of 3 is written as plain text here and again in fyiRows(); both must follow if the
// limit changes.
QString OnboardingText::leadTimeCaption()
{
    return QStringLiteral("Stack up to 3 lead times in Settings → Timing.");
}

QString OnboardingText::fyiSubtitle()
{
    return QStringLiteral("Defaults are sensible. Tweak any of this later from the tray.");
}

// Rows appear in list order. The default of 1 minute matches the 60 seconds that
// CustomizeChoices::shownLeadTime() returns for an empty list. Adjacent literals are joined with
// nothing between them, so each piece that is continued must end in its own space.
QList<OnboardingText::Row> OnboardingText::fyiRows()
{
    return {
        {QStringLiteral("menubar.rectangle"), QStringLiteral("Quenrow lives in your tray"),
         QStringLiteral("Click the icon for upcoming events and settings.")},
        {QStringLiteral("clock.badge.checkmark"), QStringLiteral("Up to 3 alerts per meeting"),
         QStringLiteral("Default is 1 minute before. Add more lead times in Settings → Timing.")},
        {QStringLiteral("moon.zzz"), QStringLiteral("Work hours and Do Not Disturb aware"),
         QStringLiteral("Silence outside work hours, or while Do Not Disturb is on. Settings → "
                        "Rules and Behavior.")},
        {QStringLiteral("video"), QStringLiteral("40+ video services auto-detected"),
         QStringLiteral("Zoom, Meet, Teams, Webex, Whereby, Around, Slack Huddles, and more. "
                        "Click the link from the alert.")},
        {QStringLiteral("waveform.badge.mic"),
         QStringLiteral("Record + transcribe meetings, 100% on your computer"),
         QStringLiteral("Arm a meeting from the tray to capture mic + system audio and get an "
                        "on-device transcript when it ends. Nothing leaves the machine.")},
        {QStringLiteral("link"), QStringLiteral("Open API for the apps you actually use"),
         QStringLiteral("Other local apps can pull your transcripts over an authenticated "
                        "localhost API. Pair, revoke, and inspect from Settings → Connected "
                        "Apps.")},
        {QStringLiteral("timer"), QStringLiteral("Know when to pass the mic (optional)"),
         QStringLiteral("While recording, Quenrow can flash a small floating timer once you've "
                        "been talking for a while. Only you see it — a private cue that it might "
                        "be someone else's turn. Off by default; turn on in Settings → "
                        "Behavior.")},
        {QStringLiteral("icloud"), QStringLiteral("Settings sync between computers"),
         QStringLiteral("Sound, lead times, work hours, and rules sync through a folder you "
                        "choose in Settings → Behavior. Calendar choices stay on this "
                        "computer.")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("Checks for updates daily"),
         QStringLiteral("Quenrow looks for a new version once a day and tells you when one is "
                        "out. It never installs anything by itself.")},
        {QStringLiteral("heart"),
         QStringLiteral("Free and open source (MIT licence), no telemetry"),
         QStringLiteral("The source code is public at quenrow.org/source. If Quenrow earns your "
                        "thanks, the Sponsor link is in Settings → About.")},
    };
}

// Quotes the label primaryButtonTitle() returns for the fyi step, so the two must be changed
// together.
QString OnboardingText::fyiFooter()
{
    return QStringLiteral("Click Get Started to send Quenrow to the tray.");
}

} // namespace quenrow
