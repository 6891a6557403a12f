/*
 * Checks how meeting links are found in free text and how mail gateways' wrappers are taken off
 * them. Qt Test pairs a slot with the `_data` slot of the same name: the latter fills a table, and
 * the former runs once per row and fetches the columns by name. The three pairs share no state, so
 * a row can be added or moved without touching the others. Expected values are written as `QUrl`
 * prints them, not as they stood in the text.
 */
#include "calendar/GatewayLinks.h"
#include "calendar/LinkScanner.h"

#include <QTest>

using namespace quenrow;

class TestLinkScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void links_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("none") << "Lunch at 12, room 4.1" << QStringList();
        // The dot inside `ab.1` stays and the one that ends the sentence goes, so a dot belongs to
        // a link only if more of the link follows it.
        QTest::newRow("end of sentence") << "Join at https://zoom.us/j/1?pwd=ab.1."
                                         << QStringList {"https://zoom.us/j/1?pwd=ab.1"};
        // Brackets are balanced: `(b)` opens and closes inside the link and stays, while the last
        // `)` has its partner before the link and ends it.
        QTest::newRow("in parentheses")
            << "(see https://example.com/a_(b)) and https://x.org/y, then"
            << QStringList {"https://example.com/a_(b)", "https://x.org/y"};
        QTest::newRow("markdown link") << "[join](https://meet.google.com/abc-defg-hij)"
                                       << QStringList {"https://meet.google.com/abc-defg-hij"};
        QTest::newRow("label glued with a colon")
            << "Link:https://whereby.com/team" << QStringList {"https://whereby.com/team"};
        // A www address without a scheme gets http, whereas a known host in the rows below gets
        // https.
        QTest::newRow("www address")
            << "Join at WWW.Whereby.com/team!" << QStringList {"http://www.whereby.com/team"};
        QTest::newRow("www inside a word is not a link")
            << "mail jdoe@www.example.com or see foo.www.example.com" << QStringList();
        QTest::newRow("known host without a scheme")
            << "Zoom: zoom.us/j/1. Or (acme.ZOOM.us/j/2) or g.co/meet/x"
            << QStringList {"https://zoom.us/j/1", "https://acme.zoom.us/j/2",
                            "https://g.co/meet/x"};
        // Each word fails for its own reason: a host not on the list, no path, a bare slash as the
        // path, or a host that merely contains `.zoom.us` before its real ending.
        QTest::newRow("other dotted words without a scheme")
            << "see example.com/page, v1.2/notes, zoom.us alone, zoom.us/ or a.zoom.us.x/j/1"
            << QStringList();
        QTest::newRow("known host inside a path or address is not a new link")
            << "https://example.com/zoom.us/j/1 or jdoe@zoom.us/j/2"
            << QStringList {"https://example.com/zoom.us/j/1"};
        QTest::newRow("app link is one link")
            << "zoommtg://www.zoom.us/join?confno=1 then msteams:/l/meetup-join/x"
            << QStringList {"zoommtg://www.zoom.us/join?confno=1", "msteams:/l/meetup-join/x"};
        QTest::newRow("html anchor and entities")
            << R"(<a href="https://zoom.us/j/1?pwd=a&amp;uname=J">Join</a><br>)"
            << QStringList {"https://zoom.us/j/1?pwd=a&uname=J"};
        QTest::newRow("html-escaped angle brackets")
            << "Join&lt;https://zoom.us/j/1&gt; now" << QStringList {"https://zoom.us/j/1"};
        QTest::newRow("typographic quotes")
            << "“https://zoom.us/j/1” or ‘https://zoom.us/j/2’"
            << QStringList {"https://zoom.us/j/1", "https://zoom.us/j/2"};
        // Inside angle brackets both `\n` and `\r\n` are dropped and the pieces joined, since mail
        // programs wrap long links there. Without brackets a line break ends the link, as the last
        // row shows.
        QTest::newRow("bracketed link broken across lines")
            << "Join<https://zoom.us/j/\n81234567890?pwd=\r\nabc> here"
            << QStringList {"https://zoom.us/j/81234567890?pwd=abc"};
        // A space inside the brackets means they hold prose, so the link ends at the space instead
        // of swallowing the words.
        QTest::newRow("bracketed text with spaces is not joined")
            << "<https://a.example/x and more words>" << QStringList {"https://a.example/x"};
        QTest::newRow("unclosed bracket")
            << "<https://a.example/x\nmore" << QStringList {"https://a.example/x"};
        QTest::newRow("plain link ends at a line break")
            << "https://a.example/x\nhttps://b.example/y"
            << QStringList {"https://a.example/x", "https://b.example/y"};
    }

    void links()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QStringList found;
        // As the join-link search does: only these hosts count without a scheme.
        const auto knownHosts = [](const QString &host) {
            // The dot in `.zoom.us` keeps out a host such as `notzoom.us`. The comparison is
            // case-sensitive, so the `acme.ZOOM.us` row passes only because the scanner hands over
            // the host in lower case.
            return host == u"zoom.us" || host.endsWith(u".zoom.us") || host == u"g.co";
        };
        for (const QUrl &url : LinkScanner::links(text, knownHosts))
            found.append(url.toString());
        // Lists are compared in order and with duplicates, so a link found twice fails the row.
        QCOMPARE(found, expected);
    }

    void decodeCharacterReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << "a&amp;b&lt;c&gt;&quot;&apos;"
                               << "a&b<c>\"'";
        // Decimal 47 and hexadecimal 2F are the same slash; the marker may be `x` or `X`.
        QTest::newRow("numeric") << "&#47;&#x2F;&#X2f;"
                                 << "///";
        QTest::newRow("non-breaking space") << "a&nbsp;b" << QString("a") + QChar(0xA0) + "b";
        // `&b;` has the form of a reference but no known name, and `&#0;` names the null
        // character; both stay as typed rather than vanish.
        QTest::newRow("unknown and bare ampersands stay") << "a&b; R&D &bogus; &#0;"
                                                          << "a&b; R&D &bogus; &#0;";
        // 0x110000 is one past the last Unicode code point, 0x10FFFF.
        QTest::newRow("outside unicode stays") << "&#x110000;"
                                               << "&#x110000;";
    }

    void decodeCharacterReferences()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(LinkScanner::decodeCharacterReferences(text), expected);
    }

    void unwrap_data()
    {
        QTest::addColumn<QString>("wrapped");
        QTest::addColumn<QString>("expected");

        // The target is decoded once: `%252B` becomes `%2B`. A second pass would leave a plain `+`
        // and change the password.
        QTest::newRow("outlook safe links")
            << "https://eur02.safelinks.protection.outlook.com/"
               "?url=https%3A%2F%2Fzoom.us%2Fj%2F1%3Fpwd%3Da%252Bb&data=05%7C01&reserved=0"
            << "https://zoom.us/j/1?pwd=a%2Bb";
        // In this form `-` stands for `%` and `_` for `/`. So `-3A__` gives `://`, and a real
        // hyphen arrives as `-2D`: `aB-2DcD.1` becomes `aB-cD.1`.
        QTest::newRow("url defense v2") << "https://urldefense.proofpoint.com/v2/"
                                           "url?u=https-3A__us02web.zoom.us_j_81234567890-3Fpwd-"
                                           "3DaB-2DcD.1&d=DwMFaQ&c=x&r=y&m=z&s=w&e="
                                        << "https://us02web.zoom.us/j/81234567890?pwd=aB-cD.1";
        QTest::newRow("url defense v3") << "https://urldefense.com/v3/__https://zoom.us/j/"
                                           "81234567890?pwd=aBcD.1__;!!ABCdef!ghIJkl$"
                                        << "https://zoom.us/j/81234567890?pwd=aBcD.1";
        // The `*` marks a character that was taken out of the link. Keeping the wrapper gives a
        // link that still works, where cutting it off would give a wrong address.
        QTest::newRow("url defense v3 with replaced characters stays wrapped")
            << "https://urldefense.com/v3/__https://zoom.us/j/1*pwd=a__;Iw!!AB!cd$"
            << "https://urldefense.com/v3/__https://zoom.us/j/1*pwd=a__;Iw!!AB!cd$";
        QTest::newRow("barracuda")
            << "https://linkprotect.cudasvc.com/"
               "url?a=https%3a%2f%2fmeet.google.com%2fabc-defg-hij&c=E,1,xyz&typo=1"
            << "https://meet.google.com/abc-defg-hij";
        QTest::newRow("google redirect")
            << "https://www.google.com/url?q=https://meet.google.com/abc-defg-hij&sa=D&usg=x"
            << "https://meet.google.com/abc-defg-hij";
        // Unwrapping repeats: `%253A` becomes `%3A` when the outer layer goes and `:` with the
        // inner one.
        QTest::newRow("redirect around safe links")
            << "https://www.google.com/"
               "url?q=https%3A%2F%2Fnam12.safelinks.protection.outlook.com%2F%3Furl%3Dhttps%253A%"
               "252F%252Fzoom.us%252Fj%252F1%26data%3Dx&sa=D"
            << "https://zoom.us/j/1";
        QTest::newRow("safe links without url stays")
            << "https://nam12.safelinks.protection.outlook.com/?data=x"
            << "https://nam12.safelinks.protection.outlook.com/?data=x";
        // The known name has to end the host; here it is followed by `.example`.
        QTest::newRow("look-alike host stays")
            << "https://safelinks.protection.outlook.com.example/?url=https%3A%2F%2Fzoom.us%2Fj%2F1"
            << "https://safelinks.protection.outlook.com.example/"
               "?url=https%3A%2F%2Fzoom.us%2Fj%2F1";
        QTest::newRow("google search page stays")
            << "https://www.google.com/search?q=https://zoom.us"
            << "https://www.google.com/search?q=https://zoom.us";
    }

    void unwrap()
    {
        QFETCH(QString, wrapped);
        QFETCH(QString, expected);
        QCOMPARE(GatewayLinks::unwrap(QUrl(wrapped)), QUrl(expected));
    }
};

QTEST_GUILESS_MAIN(TestLinkScanner)
#include "tst_LinkScanner.moc"
