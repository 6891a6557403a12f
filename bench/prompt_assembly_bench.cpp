// Measures what one trigger does to assemble its prompt: loading the context
// folder, building the story index, and the system prompt and user message, over
// a folder close to the 500,000-byte context limit. Prints the median.
//
//     bench_prompt_assembly [runs]

#include "assistant/ResponseAssistantProfile.h"
#include "assistant/ResponseAssistantPromptBuilder.h"
#include "assistant/StoryMenuBuilder.h"
#include "base/Clock.h"
#include "platform/paths/DataFolders.h"
#include "platform/processes/HeapPolicy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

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

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray prose(qsizetype size)
{
    const QByteArray sentence("Shipped the billing migration in six weeks with zero downtime. ");
    QByteArray text;
    while (text.size() < size)
        text += sentence;
    text.truncate(size);
    return text;
}

// 37 notes and 3 round files (one active) of 11,000 bytes, 50 story files of
// 1,000 bytes: 490,000 bytes of content, all of it loaded.
bool fillContextFolder(const QString &folder)
{
    for (int i = 0; i < 37; ++i) {
        if (!write(folder + QStringLiteral("/notes-%1.md").arg(i), prose(11'000)))
            return false;
    }
    for (int i = 0; i < 3; ++i) {
        const QByteArray marker = i == 1 ? "---\nactive: yes\n---\n" : "---\nactive: no\n---\n";
        if (!write(folder + QStringLiteral("/_00-round-%1.md").arg(i),
                   marker + prose(11'000 - marker.size())))
            return false;
    }
    for (int i = 0; i < 50; ++i) {
        const QByteArray head = "---\ncategory: Category " + QByteArray::number(i % 5)
            + "\nhook: Hook " + QByteArray::number(i) + "\n---\n";
        if (!write(folder + QStringLiteral("/story-number-%1.md").arg(i),
                   head + prose(1'000 - head.size())))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args[1].toInt() : 51;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const ResponseAssistantProfile profile =
        ResponseAssistantProfile::profile(QStringLiteral("interview-v2"));
    const QString folder =
        DataFolders::responseAssistantContextDirectory(profile.contextDirectoryID());
    if (!fillContextFolder(folder)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(folder));
        return 1;
    }

    const ResponseAssistantAction action = *profile.action(QStringLiteral("answer"));
    const ResponseAssistantActionReference reference = *profile.actionReference(action.id);
    const QString transcript = QStringLiteral("[Others] Tell me about a migration you led.\n");
    qsizetype promptBytes = 0;
    qsizetype files = 0;
    const auto assemble = [&] {
        const auto loaded = profile.loadContextWithInventory(Clock::system());
        const QString index = StoryMenuBuilder::formatIndex(StoryMenuBuilder::loadEntries(folder));
        const QString system =
            ResponseAssistantPromptBuilder::stablePrefix(profile, QString(), loaded.text);
        const QString user = ResponseAssistantPromptBuilder::currentUserMessage(
            action, reference, {}, index, transcript);
        promptBytes = system.size() + user.size();
        files = loaded.files.size();
    };

    assemble(); // warm the page cache
    if (files != 88) {
        std::fprintf(stderr, "loaded %lld files, expected 88\n", qlonglong(files));
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        assemble();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("prompt assembly (%lld files, %lld prompt characters) over %d runs: median %.2f ms "
                "(min %.2f, max %.2f; target under 5 ms)\n",
                qlonglong(files), qlonglong(promptBytes), runs, median(times),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    return 0;
}
