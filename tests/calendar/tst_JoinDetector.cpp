/*
 * Checks how JoinDetector picks the link to join from an event's url, notes and location, and how
 * MeetingServices' table supports that choice. Most tests are driven by rows: a _data() function
 * fills a table, and the function of the same name fetches one row, calls the detector and
 * compares. eventWith() builds the events, and fixture() supplies whole invitation texts for the
 * notes. Together the rows fix an order of preference: a meeting link in the url field, then
 * notes, then location, and last an ordinary url field as fallback.
 */
#include "TestPaths.h"
#include "calendar/JoinDetector.h"
#include "calendar/MeetingServices.h"

#include <QFile>
#include <QTest>
#include <QUrlQuery>

using namespace quenrow;

namespace {

// Passing {} leaves a field as an empty string, so a row fills only the fields it is about.
CalendarEvent eventWith(const QString &url, const QString &notes, const QString &location = {})
{
    CalendarEvent event;
    event.title = QStringLiteral("Planning");
    event.url = QUrl(url);
    event.notes = notes;
    event.location = location;
    return event;
}

QString fixture(const QString &name)
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/calendar/invitations/") + name);
    // QVERIFY cannot be used here, because it returns without a value and this function returns a
    // string. qFatal() ends the whole run instead, so a missing file cannot pass for an invitation
    // without a link.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestJoinDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceTable()
    {
        const QList<MeetingService> &all = MeetingServices::all();
        // The sizes are exact on purpose: adding or removing a service, host fragment or bundle ID
        // means updating the numbers here. The set built below reaches the same size as the list
        // only if no id occurs twice.
        QCOMPARE(all.size(), 40);
        QSet<QString> ids;
        for (const MeetingService &service : all)
            ids.insert(service.id);
        QCOMPARE(ids.size(), 40);
        QCOMPARE(all.first().id, QStringLiteral("zoom"));
        QCOMPARE(all.last().id, QStringLiteral("circuit"));

        const QStringList &fragments = MeetingServices::hostFragments();
        QCOMPARE(fragments.size(), 75);
        // A fragment with a slash carries a path as well as a host, as in discord.com with
        // /channels, and matches only links below that path.
        QCOMPARE(fragments.filter(QStringLiteral("/")).size(), 31);
        // Hosts and paths in links may come in upper case, as the rows of isMeetingURL_data()
        // show. Fragments must stay in lower case to match once a link has been lowered.
        for (const QString &fragment : fragments)
            QCOMPARE(fragment, fragment.toLower());

        const QSet<QString> &bundleIDs = MeetingServices::bundleIDs();
        QCOMPARE(bundleIDs.size(), 24);
        // Counts services, not identifiers: 17 services share out 24 bundle IDs, so one service
        // can have several.
        const auto withApps = std::count_if(all.cbegin(), all.cend(), [](const auto &service) {
            return !service.bundleIDs.isEmpty();
        });
        QCOMPARE(withApps, 17);
        QVERIFY(bundleIDs.contains(QStringLiteral("us.zoom.xos")));
        // Lookup in a QSet<QString> is case-sensitive, so an identifier counts only in the exact
        // spelling of the table.
        QVERIFY(!bundleIDs.contains(QStringLiteral("US.zoom.xos")));
        QVERIFY(!bundleIDs.contains(QStringLiteral("com.tinyspeck.SlackMacGap")));

        // Only the applications' own schemes: http(s) is decided separately.
        QVERIFY(MeetingServices::urlSchemes().contains(QStringLiteral("zoommtg")));
        QVERIFY(!MeetingServices::urlSchemes().contains(QStringLiteral("https")));
        QVERIFY(MeetingServices::linuxProcessNames().contains(QStringLiteral("zoom")));
        QVERIFY(MeetingServices::linuxFlatpakIds().contains(QStringLiteral("com.slack.Slack")));
        // A longer name could never equal the name the kernel reports. The length is taken in
        // UTF-8 bytes, since the kernel's limit counts bytes and not characters.
        for (const QString &process : MeetingServices::linuxProcessNames())
            QVERIFY2(process.toUtf8().size() <= 15, qPrintable(process)); // comm is cut at 15
    }

    void isMeetingURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("meeting");
        QTest::newRow("zoom meeting") << "https://us02web.zoom.us/j/81234567890" << true;
        QTest::newRow("upper-case host and path") << "HTTPS://US02WEB.ZOOM.US/J/1" << true;
        QTest::newRow("upper-case path part") << "https://discord.com/CHANNELS/1/2" << true;
        QTest::newRow("discord channel") << "https://discord.com/channels/123/456" << true;
        // The host alone is not enough for a service whose site also has ordinary pages:
        // discord.com needs /channels at the start of the path. The same goes for bluejeans.com,
        // where a numeric path is a meeting and /pricing is not.
        QTest::newRow("discord home page") << "https://discord.com/" << false;
        QTest::newRow("discord invite domain with path") << "https://discord.gg/abcd" << true;
        QTest::newRow("discord invite domain bare") << "https://discord.gg" << false;
        QTest::newRow("webex personal room") << "https://acme.webex.com/meet/jdoe" << true;
        QTest::newRow("webex classic j.php") << "https://acme.webex.com/acme/j.php?MTID=m1" << true;
        QTest::newRow("bluejeans numeric") << "https://bluejeans.com/5551234567/8812" << true;
        QTest::newRow("bluejeans home page") << "https://bluejeans.com/pricing" << false;
        // The service host must be the whole host or follow a dot. us02web.zoom.us passes, while
        // zoom.us.example.net only begins with it and notzoom.us has no dot before it.
        QTest::newRow("look-alike host ending") << "https://zoom.us.example.net/j/1" << false;
        QTest::newRow("look-alike host beginning") << "https://notzoom.us/j/1" << false;
        QTest::newRow("short-link path elsewhere on a host")
            << "https://blog.company.com/meetings/discord.gg/x" << false;
        // A path part counts only at the start of the path, so /channels after /x does not match.
        QTest::newRow("path part only in the middle")
            << "https://discord.com/x/channels/1" << false;
        QTest::newRow("government cloud subdomain") << "https://acme.zoomgov.com/j/1" << true;
        // The /meet stands in the query here, and only the path is looked at.
        QTest::newRow("webex path only in query") << "https://acme.webex.com/x?p=/meet" << false;
        QTest::newRow("meet short link") << "https://g.co/meet/abc-defg-hij" << true;
        QTest::newRow("google home page") << "https://www.google.com/" << false;
        QTest::newRow("teams personal") << "https://teams.live.com/meet/9312345" << true;
        // The host decides and the scheme does not: this app link names zoom.us and matches. The
        // Teams link in the next row has no host to compare, so it is no meeting here, although
        // joinURL() can still return it as the fallback.
        QTest::newRow("app scheme with service host") << "zoommtg://zoom.us/join?confno=1" << true;
        QTest::newRow("no host") << "msteams:/l/meetup-join/19%3ameeting" << false;
        QTest::newRow("ordinary page") << "https://example.com/zoom.us/j/1" << false;
        QTest::newRow("youtube live") << "https://www.youtube.com/live/abcDEF" << true;
        QTest::newRow("youtube video") << "https://www.youtube.com/watch?v=abc" << false;
    }

    void isMeetingURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, meeting);
        QCOMPARE(JoinDetector::isMeetingURL(QUrl(url)), meeting);
    }

    void serviceOfAFoundLink_data()
    {
        QTest::addColumn<CalendarEvent>("event");
        QTest::addColumn<QString>("service"); // the display name; empty: none

        QTest::newRow("webex classic link")
            << eventWith({}, "Join: https://acme.webex.com/acme/j.php?MTID=m5f2e1a")
            << "Cisco Webex";
        QTest::newRow("webex classic link in angle brackets")
            << eventWith({}, "Join meeting <https://acme.webex.com/acme/j.php?MTID=m5f2e1a>")
            << "Cisco Webex";
        QTest::newRow("bluejeans room with passcode")
            << eventWith({}, {}, "https://bluejeans.com/5551234567/8812") << "BlueJeans";
        QTest::newRow("bluejeans room")
            << eventWith("https://bluejeans.com/5551234567", {}) << "BlueJeans";
        QTest::newRow("by host fragment")
            << eventWith({}, "https://us02web.zoom.us/j/81234567890") << "Zoom";
        QTest::newRow("url field behind an encoded google redirect")
            << eventWith("https://www.google.com/url?q=https%3A%2F%2Facme.webex.com%2Facme%2F"
                         "j.php%3FMTID%3Dm5f2e1a&sa=D&source=calendar&usg=AOvVaw1",
                         {})
            << "Cisco Webex";
        // joinURL() still returns this page as its fallback, so the link exists and only the
        // service is missing.
        QTest::newRow("ordinary page") << eventWith("https://example.com/agenda", {}) << "";
    }

    // The alert names the service of the link it offers, however it was found.
    void serviceOfAFoundLink()
    {
        QFETCH(CalendarEvent, event);
        QFETCH(QString, service);
        const std::optional<JoinLink> link = JoinDetector::joinURL(event);
        QVERIFY(link);
        const std::optional<MeetingService> found = JoinDetector::service(link->url);
        // A missing service turns into a null QString, which compares equal to the empty string of
        // the row.
        QCOMPARE(found ? found->displayName : QString(), service);
    }

    void joinURL_data()
    {
        QTest::addColumn<CalendarEvent>("event");
        QTest::addColumn<QString>("expected"); // empty: no join link
        QTest::addColumn<bool>("safeToOpen");

        const QString zoom = QStringLiteral("https://zoom.us/j/81234567890?pwd=abc.1");
        const QString meet = QStringLiteral("https://meet.google.com/abc-defg-hij");
        const QString teams = QStringLiteral(
            "https://teams.microsoft.com/l/meetup-join/19%3ameeting_X%40thread.v2/0");
        QTest::newRow("url field beats notes") << eventWith(zoom, "Or use " + meet) << zoom << true;
        // The url field has first claim only if it holds a meeting. An ordinary page there gives
        // way to a meeting link in the notes.
        QTest::newRow("ordinary url field, meeting in notes")
            << eventWith("https://example.com/agenda", "Join: " + teams) << teams << true;
        QTest::newRow("document link then webex in notes")
            << eventWith(
                   {}, "Doc: https://docs.example.com/d/1\nJoin: https://acme.webex.com/meet/jdoe")
            << "https://acme.webex.com/meet/jdoe" << true;
        QTest::newRow("notes beat location")
            << eventWith({}, "Join " + meet, "https://whereby.com/room") << meet << true;
        QTest::newRow("location when notes have none")
            << eventWith({}, "Agenda to follow", "Room 4 / https://whereby.com/room")
            << "https://whereby.com/room" << true;
        QTest::newRow("www address in notes") << eventWith({}, "Join at www.whereby.com/team.")
                                              << "http://www.whereby.com/team" << true;
        QTest::newRow("bare meet link in location")
            << eventWith({}, {}, "meet.google.com/abc-defg-hij") << meet << true;
        QTest::newRow("bare zoom link at the end of a sentence")
            << eventWith({}, "Zoom: zoom.us/j/5551234567.") << "https://zoom.us/j/5551234567"
            << true;
        QTest::newRow("bare link on a subdomain of a service host")
            << eventWith({}, "Dial in or use acme.zoom.us/j/5551234567")
            << "https://acme.zoom.us/j/5551234567" << true;
        // Text such as v1.2/notes has the shape of a host and a path. Without a scheme, a piece of
        // text becomes a link only if its host belongs to a known service.
        QTest::newRow("bare link of another host is no link")
            << eventWith({}, "see example.com/page", "v1.2/notes") << "" << false;
        QTest::newRow("bare look-alike of a service host is no link")
            << eventWith({}, "notzoom.us/j/1 or zoom.us.example.net/j/1") << "" << false;
        // App links are taken from the url field but not picked out of free text. The next row has
        // the same link in the url field, where it even beats a web link in the notes.
        QTest::newRow("app link in notes is ignored")
            << eventWith({}, "zoommtg://zoom.us/join?confno=81234567890") << "" << false;
        QTest::newRow("app link in url field is accepted")
            << eventWith("zoommtg://zoom.us/join?confno=81234567890", meet)
            << "zoommtg://zoom.us/join?confno=81234567890" << true;
        // The page is used only because neither notes nor location offers a meeting.
        QTest::newRow("ordinary page is the fallback")
            << eventWith("https://example.com/agenda", "No link here")
            << "https://example.com/agenda" << true;
        QTest::newRow("nothing at all") << eventWith({}, {}) << "" << false;
        // isMeetingURL() rejects this link for want of a host, so it arrives by the fallback. It
        // may still be opened, because msteams is one of the accepted app schemes.
        QTest::newRow("hostless app link falls back and opens")
            << eventWith("msteams:/l/meetup-join/19%3ameeting_X", {})
            << "msteams:/l/meetup-join/19%3ameeting_X" << true;
        // Finding a link and allowing it to be opened are separate answers. joinURL() returns the
        // link with safeToOpen set to false, so a caller has to check the flag before opening it.
        QTest::newRow("file link is offered but not opened")
            << eventWith("file:///home/jdoe/.ssh/id_ed25519", {})
            << "file:///home/jdoe/.ssh/id_ed25519" << false;
        QTest::newRow("javascript link is offered but not opened")
            << eventWith("javascript:alert(1)", {}) << "javascript:alert(1)" << false;
        QTest::newRow("arbitrary handler is offered but not opened")
            << eventWith("ms-settings:privacy", {}) << "ms-settings:privacy" << false;
    }

    void joinURL()
    {
        QFETCH(CalendarEvent, event);
        QFETCH(QString, expected);
        QFETCH(bool, safeToOpen);
        const std::optional<JoinLink> link = JoinDetector::joinURL(event);
        // For rows without a link the safeToOpen column means nothing, and the early return keeps
        // the missing link from being dereferenced.
        if (expected.isEmpty()) {
            QVERIFY(!link);
            return;
        }
        QVERIFY(link);
        QCOMPARE(link->url, QUrl(expected));
        QCOMPARE(link->safeToOpen, safeToOpen);
    }

    // Invitations carry other links of the meeting's own host before the join
    // link, and gateways wrap links in every field.
    void joinLinkAmongOtherLinks_data()
    {
        QTest::addColumn<CalendarEvent>("event");
        QTest::addColumn<QString>("expected");

        const QString join = QStringLiteral("https://acme.zoom.us/j/81234567890?pwd=Xy1");
        // The first three links are on zoom.us hosts just like the last one. Taking the first link
        // of a service would therefore offer the calendar download, so the form of the path, /j/
        // and a number, has to decide.
        const QString zoomNotes =
            "Add to calendar: https://acme.zoom.us/meeting/81234567890/ics?icsToken=98tyKu\n"
            "Help: https://support.zoom.us/hc/en-us/articles/201362193\n"
            "Sign in: https://acme.zoom.us/signin\n"
            "Join Zoom Meeting\n"
            + join;
        QTest::newRow("zoom download, help and sign-in before the join link, notes")
            << eventWith({}, zoomNotes) << join;
        // Line breaks become spaces, which shows that links are separated by any white space and
        // not by lines alone.
        QTest::newRow("same, in the location")
            << eventWith({}, {}, zoomNotes.split(u'\n').join(u' ')) << join;
        // The two string pieces join into /w/1612345678, so /w/ counts as a join form beside /j/,
        // and /wc/join/ does so in the next row.
        QTest::newRow("government cloud")
            << eventWith({},
                         "https://www.zoomgov.com/download then https://acme.zoomgov.com/w/16"
                         "12345678?tk=a")
            << "https://acme.zoomgov.com/w/1612345678?tk=a";
        QTest::newRow("web client join form")
            << eventWith({}, "https://zoom.us/support/down4j https://app.zoom.us/wc/join/555")
            << "https://app.zoom.us/wc/join/555";
        // Neither link has a join form. The choice then goes to the first link on a host of the
        // service and not to no link at all.
        QTest::newRow("no join form: the first link of the service")
            << eventWith({}, "https://support.zoom.us/hc/x https://zoom.us/download")
            << "https://support.zoom.us/hc/x";
        QTest::newRow("teams help page before the meeting")
            << eventWith({},
                         "https://teams.microsoft.com/l/help then "
                         "https://teams.microsoft.com/l/meetup-join/19%3ameeting_Q%40thread.v2/0")
            << "https://teams.microsoft.com/l/meetup-join/19%3ameeting_Q%40thread.v2/0";
        QTest::newRow("meet help page before the meeting")
            << eventWith({}, "https://meet.google.com/help then meet.google.com/abc-defg-hij")
            << "https://meet.google.com/abc-defg-hij";
        QTest::newRow("webex classic link")
            << eventWith({}, "Join: https://acme.webex.com/acme/j.php?MTID=m5f2e1a")
            << "https://acme.webex.com/acme/j.php?MTID=m5f2e1a";
        // The angle brackets only enclose the link; a closing bracket left on the end would spoil
        // the MTID value.
        QTest::newRow("webex classic link in angle brackets")
            << eventWith({}, "Join meeting <https://acme.webex.com/acme/j.php?MTID=m5f2e1a>")
            << "https://acme.webex.com/acme/j.php?MTID=m5f2e1a";
        QTest::newRow("bluejeans numeric link in the location")
            << eventWith({}, {}, "https://bluejeans.com/5551234567/8812")
            << "https://bluejeans.com/5551234567/8812";
        QTest::newRow("bluejeans numeric link without a passcode")
            << eventWith({}, {}, "BlueJeans: https://bluejeans.com/5551234567")
            << "https://bluejeans.com/5551234567";

        const QString meet = QStringLiteral("https://meet.google.com/abc-defg-hij");
        // The notes hold a real Teams link, so this row also checks the order of steps. If the
        // gateway address were judged by its own host, it would be no meeting and the notes would
        // win.
        QTest::newRow("url field behind safe links")
            << eventWith("https://nam12.safelinks.protection.outlook.com/"
                         "?url=https%3A%2F%2Fmeet.google.com%2Fabc-defg-hij&data=05%7C01",
                         "Agenda: https://teams.microsoft.com/l/meetup-join/19%3ameeting_Q")
            << meet;
        // This gateway puts the target in the path between /v3/__ and __ instead of in a query
        // parameter, so it needs a different way of unwrapping.
        QTest::newRow("url field behind url defense") << eventWith(
            "https://urldefense.com/v3/__https://meet.google.com/abc-defg-hij__;!!A!b$", {})
                                                      << meet;
        // The target is in the parameter a here, not url, and its escapes are in lower case.
        QTest::newRow("url field behind barracuda")
            << eventWith("https://linkprotect.cudasvc.com/"
                         "url?a=https%3a%2f%2fmeet.google.com%2fabc-defg-hij&c=E,1,xyz",
                         {})
            << meet;
        QTest::newRow("url field behind a google redirect") << eventWith(
            "https://www.google.com/url?q=https://meet.google.com/abc-defg-hij&sa=D", {})
                                                            << meet;
        // Unwrapping applies to the fallback as well: the result is the page behind the redirect,
        // without the trailing sa parameter.
        QTest::newRow("wrapped ordinary page falls back unwrapped")
            << eventWith("https://www.google.com/url?q=https://example.com/agenda&sa=D", {})
            << "https://example.com/agenda";
        QTest::newRow("look-alike host is no meeting")
            << eventWith("https://example.com/agenda", "https://zoom.us.example.net/j/1")
            << "https://example.com/agenda";
    }

    void joinLinkAmongOtherLinks()
    {
        QFETCH(CalendarEvent, event);
        QFETCH(QString, expected);
        const std::optional<JoinLink> link = JoinDetector::joinURL(event);
        QVERIFY(link);
        QCOMPARE(link->url, QUrl(expected));
    }

    void isSafeToOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https") << "https://example.com/x" << true;
        QTest::newRow("http upper-case scheme") << "HTTP://example.com/x" << true;
        // For http and https a host is required; with a single slash the whole rest is a path. The
        // app scheme msteams is accepted below without a host.
        QTest::newRow("https without host") << "https:/only/a/path" << false;
        QTest::newRow("zoom app") << "zoommtg://zoom.us/join?confno=1" << true;
        QTest::newRow("teams app") << "msteams:/l/meetup-join/x" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<script>x</script>" << false;
        QTest::newRow("smb") << "smb://server/share" << false;
        QTest::newRow("empty") << "" << false;
    }

    void isSafeToOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, safe);
        QCOMPARE(JoinDetector::isSafeToOpen(QUrl(url)), safe);
    }

    void extractJoinURLWithoutText()
    {
        // A null string and an empty one are different states of a QString, and both must give no
        // link. The third text is not empty but holds nothing like an address.
        QVERIFY(!JoinDetector::extractJoinURL(QString()));
        QVERIFY(!JoinDetector::extractJoinURL(QStringLiteral("")));
        QVERIFY(!JoinDetector::extractJoinURL(QStringLiteral("Lunch at the usual place")));
    }

    void invitations_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("queryKey");
        QTest::addColumn<QString>("queryValue");
        // The passcode ends in ".1", so dropping a full stop after a link must not cut away a dot
        // and what follows it inside the query.
        QTest::newRow("zoom")
            << "zoom.txt"
            << "https://us02web.zoom.us/j/81234567890?pwd=Q2x5b3RmZ0NsWGZ1eW1kV1N3dz09.1"
            << "pwd"
            << "Q2x5b3RmZ0NsWGZ1eW1kV1N3dz09.1";
        QTest::newRow("google meet, html") << "meet.html"
                                           << "https://meet.google.com/abc-defg-hij?hs=224"
                                           << "hs"
                                           << "224";
        // The text breaks the link over several lines and wraps it in a gateway address. After
        // unwrapping, the context parameter must still be encoded once, so that a single decoding
        // gives the JSON below.
        QTest::newRow("teams behind safe links, wrapped lines")
            << "teams.txt"
            << "https://teams.microsoft.com/l/meetup-join/"
               "19%3ameeting_ZDk4NzY1NDMtMjFhYi00Y2RlLWJmMDEtMjM0NTY3ODlhYmNk%40thread.v2/0"
               "?context=%7b%22Tid%22%3a%229f8e7d6c-5b4a-3210-fedc-ba9876543210%22%2c%22Oid%22%3a"
               "%221a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d%22%7d"
            << "context"
            << R"({"Tid":"9f8e7d6c-5b4a-3210-fedc-ba9876543210","Oid":"1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"})";
        // The invitation also has an app link further down, and the web link has to be the one
        // returned.
        QTest::newRow("webex classic link before the app link")
            << "webex.txt"
            << "https://acme.webex.com/acme/j.php?MTID=m3f1c2b0a9d8e7f6a5b4c3d2e1f0a9b8c"
            << "MTID"
            << "m3f1c2b0a9d8e7f6a5b4c3d2e1f0a9b8c";
    }

    void invitations()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(QString, queryKey);
        QFETCH(QString, queryValue);
        // The whole invitation goes into the notes and the url field stays empty, so the link can
        // come only from the text.
        const std::optional<JoinLink> link = JoinDetector::joinURL(eventWith({}, fixture(file)));
        QVERIFY(link);
        // QUrl writes percent escapes in upper case; both spellings are the same link.
        QCOMPARE(link->url, QUrl(expected));
        // Comparing the decoded value as well catches a parameter that was cut short or encoded
        // twice, and shows the mistake in readable form.
        QCOMPARE(QUrlQuery(link->url).queryItemValue(queryKey, QUrl::FullyDecoded), queryValue);
        QVERIFY(link->safeToOpen);
    }
};

// The tests need no window, so a QCoreApplication is enough. The .moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJoinDetector)
#include "tst_JoinDetector.moc"
