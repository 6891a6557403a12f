// Measures building settings panes: from the constructor until the pane, shown
// at its window size, has painted once. The assistant pane's key stores answer
// from a fake keyring that has already answered. Runs offscreen in a home of its
// own; prints the median and minimum over the runs. Also measures re-rendering the
// pane's captions after a provider switch.
//
//     bench_settings_panes [runs]

#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "app/Shortcuts.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileReveal.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/AIAssistantPane.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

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
            QCoreApplication::processEvents();
        }
    }
    report("re-render after a provider switch", rerender, 1);
    return 0;
}
