// Measures building settings panes: from the constructor until the pane, shown
// at its window size, has painted once. The assistant pane's key stores answer
// from a fake keyring that has already answered. Also re-rendering the pane's
// captions after a provider switch (and, for reference, with the layout and paint
// that follow), and one keystroke of search in the Calendars pane over 1,000
// calendars. Runs offscreen in a home of its own; prints the median and minimum
// over the runs.
//
//     bench_settings_panes [runs]

#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "app/Shortcuts.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Clock.h"
#include "calendar/EventStore.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileReveal.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/AIAssistantPane.h"
#include "settings/ui/CalendarsPane.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char *what, const std::vector<double> &values, double target)
{
    std::printf("%-44s median %7.2f ms  min %7.2f ms  (target < %.0f ms)\n", what, median(values),
                *std::min_element(values.begin(), values.end()), target);
}

// A database holding only calendars: the search reads nothing else.
class ManyCalendars : public CalendarDatabase
{
public:
    explicit ManyCalendars(int count)
    {
        const QStringList accounts {QStringLiteral("Work account"), QStringLiteral("Personal"),
                                    QStringLiteral("On this computer"),
                                    QStringLiteral("Team shared")};
        for (int i = 0; i < count; ++i)
            m_calendars.append(
                {QStringLiteral("cal-%1").arg(i),
                 QStringLiteral("Calendar %1 %2")
                     .arg(i)
                     .arg(i % 3 ? QStringLiteral("Project") : QStringLiteral("Review")),
                 accounts[i % accounts.size()], QStringLiteral("#3478f6")});
    }

    bool hasReadableSource() const override { return true; }
    bool isLoading() const override { return false; }
    bool isStarting() const override { return false; }
    QList<CalendarInfo> eventCalendars() const override { return m_calendars; }
    QList<CalendarInfo> reminderLists() const override { return {}; }
    QList<CalendarEvent> events(const QDateTime &, const QDateTime &,
                                const std::optional<QSet<QString>> &) const override
    {
        return {};
    }
    QList<Reminder> incompleteReminders(const QDateTime &, const QDateTime &) const override
    {
        return {};
    }
    void refresh() override { }
    QList<CalendarSource> sources() const override { return {}; }
    CalendarSourceStatus sourceStatus(const QString &) const override { return {}; }
    Result<CalendarSource, CalendarSourceError> addSource(CalendarSource::Kind, const QString &,
                                                          const QString &) override
    {
        return Failure(CalendarSourceError::unreadable);
    }
    Result<void, CalendarSourceError> removeSource(const QString &) override
    {
        return Failure(CalendarSourceError::notFound);
    }
    QStringList ownAddresses() const override { return {}; }
    Result<void, CalendarSourceError> setOwnAddresses(const QStringList &) override { return {}; }

private:
    QList<CalendarInfo> m_calendars;
};

// Typing into the search and back out: every step is one keystroke.
void benchCalendarSearch(int runs)
{
    EventStore store(std::make_unique<ManyCalendars>(1000), Clock::system());
    CalendarsPane pane(UserPreferences::shared(), store, Clock::system());
    pane.resize(560, 700);
    pane.show();
    QCoreApplication::processEvents();
    const QStringList steps {
        QStringLiteral("r"),   QStringLiteral("re"), QStringLiteral("rev"), QStringLiteral("revi"),
        QStringLiteral("rev"), QStringLiteral("re"), QStringLiteral("r"),   QString(),
        QStringLiteral("W"),   QStringLiteral("Wo"), QStringLiteral("Wor"), QStringLiteral("Work"),
        QStringLiteral("Wor"), QStringLiteral("Wo"), QStringLiteral("W"),   QString()};
    std::vector<double> keystroke;
    std::vector<double> withLayout;
    for (int i = 0; i < runs; ++i) {
        for (const QString &text : steps) {
            QElapsedTimer timer;
            timer.start();
            pane.searchField()->setText(text);
            keystroke.push_back(double(timer.nsecsElapsed()) / 1e6);
            // The layout pass that follows, for reference.
            QCoreApplication::processEvents();
            withLayout.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    report("search 1,000 calendars, one keystroke", keystroke, 2);
    std::printf("%-44s median %7.2f ms  (no target)\n", "  with the layout pass after it",
                median(withLayout));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    test::IsolatedHome home;

    test::FakeSecretStore secrets;
    secrets.setItem(AnthropicKeychain(secrets).service(), ResponseAssistantKeychain::account,
                    "sk-ant-bench");
    AnthropicKeychain anthropic(secrets);
    OpenAIKeychain openAI(secrets);
    while (anthropic.isReading() || openAI.isReading())
        QCoreApplication::processEvents();
    ResponseAssistantProfileBindingStore bindings;
    // Never called: nothing is clicked.
    FileReveal reveal(QDBusConnection(QStringLiteral("none")));
    ShortcutRegistry shortcuts(UserDefaults::standard());
    Shortcuts::declare(shortcuts);
    NotificationHub hub;

    std::vector<double> build;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        {
            AIAssistantPane pane(UserPreferences::shared(), {anthropic, openAI}, bindings, reveal,
                                 &shortcuts, hub);
            pane.resize(560, 700);
            pane.show();
            QCoreApplication::processEvents();
            pane.repaint();
            build.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        QCoreApplication::processEvents();
    }
    report("build the assistant pane", build, 40);

    // A provider switch made elsewhere: the pane re-renders at its next pass.
    std::vector<double> rerender;
    std::vector<double> rerenderWithLayout;
    {
        AIAssistantPane pane(UserPreferences::shared(), {anthropic, openAI}, bindings, reveal,
                             &shortcuts, hub);
        pane.resize(560, 700);
        pane.show();
        QCoreApplication::processEvents();
        UserPreferences &prefs = UserPreferences::shared();
        for (int i = 0; i < runs; ++i) {
            prefs.setResponseAssistantProvider(i % 2 ? ResponseAssistantProvider::anthropic
                                                     : ResponseAssistantProvider::openAI);
            // The queued refresh alone: it sets every text; layout and paint come later.
            QElapsedTimer timer;
            timer.start();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            rerender.push_back(double(timer.nsecsElapsed()) / 1e6);
            // The layout and paint passes that follow, until the pane has settled
            // (each layout pass may post the next one up), for reference.
            for (int pass = 0; pass < 20
                 && QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
                 ++pass) { }
            rerenderWithLayout.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    report("re-render after a provider switch", rerender, 1);
    std::printf("%-44s median %7.2f ms  (no target)\n", "  until laid out and painted",
                median(rerenderWithLayout));

    benchCalendarSearch(runs);
    return 0;
}
