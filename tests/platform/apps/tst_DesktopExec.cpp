/*
 * Checks how the Exec line of a desktop entry becomes a list of arguments and how the entry file
 * itself is parsed. The table rows go through expand() with a fixed context and the first few of
 * two fixed links, and compare either the whole list or the fact of a refusal. A further test
 * starts from file text, so that parsing and expansion run one after the other. The last one
 * covers the parser alone: groups, localized names, escapes, lists and errors.
 */
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/DesktopExec.h"

#include <QTest>

using namespace quenrow;

namespace {

// The first link carries characters a shell would act on, so a row shows whether it arrives
// unchanged as one argument. The second has an encoded blank, which tells a link from a decoded
// path.
const QList<QUrl> twoLinks {QUrl(QStringLiteral("https://zoom.us/j/1?pwd=a;b$(id)")),
                            QUrl(QStringLiteral("file:///tmp/My%20Notes.txt"))};
// Supplies %i, %c and %k in this order. The blank in the name shows that a substituted value is
// not split again.
const DesktopExec::Context context {QStringLiteral("firefox"), QStringLiteral("Firefox Web"),
                                    QStringLiteral("/usr/share/applications/firefox.desktop")};

} // namespace

class TestDesktopExec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expand_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<int>("linkCount");
        // Because an empty list stands for refusal, no row can expect a successful expansion to
        // nothing.
        QTest::addColumn<QStringList>("expected"); // empty: refused

        const QString zoom = QStringLiteral("https://zoom.us/j/1?pwd=a;b$(id)");
        const QString file = QStringLiteral("file:///tmp/My%20Notes.txt");
        QTest::newRow("%u gives the first link")
            << "firefox %u" << 2 << QStringList {"firefox", zoom};
        QTest::newRow("%U gives every link")
            << "firefox %U" << 2 << QStringList {"firefox", zoom, file};
        // The web link has no local path and is passed on as it is; the file link loses its scheme
        // and %20 becomes a blank.
        QTest::newRow("%F gives local files as paths")
            << "viewer %F" << 2 << QStringList {"viewer", zoom, "/tmp/My Notes.txt"};
        // The whole argument disappears here, unlike the deprecated codes below, which leave an
        // empty argument behind.
        QTest::newRow("%f with no link drops the argument")
            << "viewer %f --x" << 0 << QStringList {"viewer", "--x"};
        QTest::newRow("%i gives --icon and the icon")
            << "app %i %u" << 1 << QStringList {"app", "--icon", "firefox", zoom};
        QTest::newRow("%c and %k") << "app --class=%c --entry %k" << 0
                                   << QStringList {"app", "--class=Firefox Web", "--entry",
                                                   "/usr/share/applications/firefox.desktop"};
        // The pair %% is consumed together, so the u after it is plain text: --p=%%u gives --p=%u
        // and takes no link.
        QTest::newRow("%% is a percent sign")
            << "app 100%% --p=%%u" << 0 << QStringList {"app", "100%", "--p=%u"};
        QTest::newRow("link inside a larger argument")
            << "chromium --app=%u" << 1 << QStringList {"chromium", "--app=" + zoom};
        QTest::newRow("deprecated codes are removed")
            << "app %d %m %u" << 1 << QStringList {"app", "", "", zoom};
        QTest::newRow("no field code: links appended")
            << "/opt/browser/run --new-window" << 1
            << QStringList {"/opt/browser/run", "--new-window", zoom};
        QTest::newRow("double quotes and their escapes")
            << "\"/opt/My Browser/run\" \"a \\\"b\\\" \\$HOME \\\\ \\`x\\`\" %u" << 1
            << QStringList {"/opt/My Browser/run", "a \"b\" $HOME \\ `x`", zoom};
        QTest::newRow("empty quoted argument")
            << "app \"\" %u" << 1 << QStringList {"app", "", zoom};
        // Single quotes protect the blank and the double quotes, but %% is still reduced to one
        // percent sign.
        QTest::newRow("single quotes keep blanks and quotes")
            << "app 'a \"b\" %%' %u" << 1 << QStringList {"app", "a \"b\" %", zoom};
        QTest::newRow("runs of blanks separate once")
            << "  app \t --x   %u  " << 1 << QStringList {"app", "--x", zoom};
        QTest::newRow("flatpak forwarding markers stay")
            << "/usr/bin/flatpak run --file-forwarding org.mozilla.firefox @@u %u @@" << 1
            << QStringList {"/usr/bin/flatpak",
                            "run",
                            "--file-forwarding",
                            "org.mozilla.firefox",
                            "@@u",
                            zoom,
                            "@@"};
        // Here the link would become part of the script that sh parses, where the ; and $(id) of
        // the first link would be run as commands.
        QTest::newRow("link inside quotes is refused")
            << "sh -c \"firefox %u\"" << 1 << QStringList();
        // The backslashes keep the blanks inside one argument, so the script is "echo %u >>log"
        // although no quotes are used.
        QTest::newRow("link in an escaped shell script is refused")
            << "sh -c echo\\ %u\\ >>log" << 1 << QStringList();
        // The c is found inside a cluster of options, and the shell is recognised with its
        // directory in front.
        QTest::newRow("link in a bare shell script is refused")
            << "/bin/bash -lc %u" << 1 << QStringList();
        // The shell is not the first word: env and its assignment come before it, and another
        // option stands before -c.
        QTest::newRow("link in a shell script behind env is refused")
            << "env LANG=C /usr/bin/dash -e -c firefox\\ %u" << 1 << QStringList();
        // Arguments after the script are its parameters: sh becomes $0 and the link $1. The shell
        // expands "$1" as data and does not parse it, so this form is allowed.
        QTest::newRow("link as a shell script's own argument")
            << "sh -c 'exec firefox \"$1\"' sh %u" << 1
            << QStringList {"sh", "-c", "exec firefox \"$1\"", "sh", zoom};
        QTest::newRow("unknown field code is refused") << "app %z" << 0 << QStringList();
        QTest::newRow("trailing percent is refused") << "app %" << 0 << QStringList();
        QTest::newRow("unterminated quote is refused") << "app \"abc %u" << 1 << QStringList();
        // A link may fill an argument but must not choose what is run.
        QTest::newRow("link as the program is refused") << "%u --x" << 1 << QStringList();
        QTest::newRow("empty exec is refused") << "  " << 1 << QStringList();
    }

    void expand()
    {
        QFETCH(QString, exec);
        QFETCH(int, linkCount);
        QFETCH(QStringList, expected);
        const auto result = DesktopExec::expand(exec, twoLinks.mid(0, linkCount), context);
        if (expected.isEmpty()) {
            QVERIFY(!result);
            QVERIFY(!description(result.error()).isEmpty());
            return;
        }
        // The message is computed even when the check passes, so error() is asked for only if
        // there is no value.
        QVERIFY2(result, result ? "" : qPrintable(description(result.error())));
        QCOMPARE(*result, expected);
    }

    // Traces one argument through both layers: eight backslashes in the literal are four in the
    // file, two once the file escapes are undone, and one after the Exec quoting. The icon comes
    // from the entry's own Icon key.
    void expandFromEntry()
    {
        // File escapes are undone before the Exec quoting: "\\\\" in the file
        // is one backslash in the argument.
        const auto entry = DesktopEntry::parse(
            "[Desktop Entry]\nName=Web\nIcon=web\nExec=\"/opt/web app/run\" \"a\\\\\\\\b\" %i %U\n",
            QStringLiteral("/apps/web.desktop"), QStringLiteral("web.desktop"));
        QVERIFY(entry);
        const auto result = DesktopExec::expand(*entry, {QUrl(QStringLiteral("https://x.org/"))});
        QVERIFY(result);
        QCOMPARE(*result,
                 (QStringList {"/opt/web app/run", "a\\b", "--icon", "web", "https://x.org/"}));
    }

    void parseEntry()
    {
        // The traps are a Name in a group before and one in a group after the right one, a
        // repeated Name, blanks around an equals sign, and a list with an escaped separator and an
        // empty item.
        const QByteArray contents = "# comment\n"
                                    "[Other]\nName=Not this\n"
                                    "[Desktop Entry]\n"
                                    "Type = Application\n"
                                    "Name=Web Browser\n"
                                    "Name[de]=Webbrowser\n"
                                    "Name[de_CH]=Webbrowser CH\n"
                                    "Name[sr@latin]=Veb\n"
                                    "Name=Second name ignored\n"
                                    "Comment=Line one\\nLine\\stwo\\\\\n"
                                    "MimeType=text/html;x-scheme-handler/https;a\\;b;;\n"
                                    "Hidden=true\n"
                                    "[Desktop Action new-window]\nName=New Window\n";
        const auto entry = DesktopEntry::parse(contents);
        QVERIFY(entry);
        QCOMPARE(entry->type(), QStringLiteral("Application"));
        QCOMPARE(entry->name(QStringLiteral("C")), QStringLiteral("Web Browser"));
        // There is no de_DE name, so the encoding and then the country are dropped until de
        // matches.
        QCOMPARE(entry->name(QStringLiteral("de_DE.UTF-8")), QStringLiteral("Webbrowser"));
        QCOMPARE(entry->name(QStringLiteral("de_CH")), QStringLiteral("Webbrowser CH"));
        // The country is dropped but the modifier is kept, which leads to sr@latin.
        QCOMPARE(entry->name(QStringLiteral("sr_RS@latin")), QStringLiteral("Veb"));
        QCOMPARE(entry->name(QStringLiteral("fr_FR")), QStringLiteral("Web Browser"));
        QCOMPARE(entry->string(QStringLiteral("Comment")), QStringLiteral("Line one\nLine two\\"));
        // The escaped semicolon stays inside its item, and the doubled one at the end adds no
        // empty item.
        QCOMPARE(entry->mimeTypes(), (QStringList {"text/html", "x-scheme-handler/https", "a;b"}));
        QVERIFY(entry->isHidden());

        // A key before any group header does not count as an entry, and the error differs from
        // that of a file that cannot be read.
        QCOMPARE(DesktopEntry::parse("Name=No group\n").error(),
                 DesktopEntryError::noDesktopEntryGroup);
        QCOMPARE(DesktopEntry::load(QStringLiteral("/nonexistent/x.desktop")).error(),
                 DesktopEntryError::unreadable);
    }
};

QTEST_GUILESS_MAIN(TestDesktopExec)
#include "tst_DesktopExec.moc"
