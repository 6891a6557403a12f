/*
 * Checks that speech heard on both the microphone and the system track is reduced to one copy when
 * the two are merged, and that segments get the right speaker label. Table rows pin down single
 * cases, while a randomised test compares SegmentMerger::merge with a plain pairwise loop that
 * serves as the reference. The classifier gets a recording lambda in place of a speaker history,
 * which shows both its answer and what it asked. Qt Test runs a slot ending in _data first and
 * then its partner once per row.
 */
#include "transcription/PartyClassifier.h"
#include "transcription/SegmentMerger.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>

using namespace quenrow;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;

namespace {

Segment mic(double start, double end, const QString &text, std::optional<Label> label = {})
{
    return Segment {Track::mic, start, end, text, 0.9f, label};
}

Segment sys(double start, double end, const QString &text)
{
    return Segment {Track::system, start, end, text, 0.9f, {}};
}

// Which segments survive, as "m0 s1 ..." in merged order.
QString survivors(const QList<Segment> &merged, const QList<Segment> &micList,
                  const QList<Segment> &systemList)
{
    // indexOf compares by value, so two equal segments in one list would both print the first
    // index. Rows must keep the segments of a track distinct.
    QStringList names;
    for (const auto &segment : merged) {
        const auto &source = segment.track == Track::mic ? micList : systemList;
        names << (segment.track == Track::mic ? u'm' : u's')
                + QString::number(source.indexOf(segment));
    }
    return names.join(u' ');
}

// The merge as first written: every microphone segment against every system segment,
// in list order. The sweep in SegmentMerger must drop exactly the same segments.
QSet<QString> referenceWords(const QString &text)
{
    QSet<QString> words;
    QString word;
    // Walking over UCS-4 scalars keeps a letter outside the basic plane, such as U+1D49C in the
    // random vocabulary, in one piece. As UTF-16 it would be two surrogates, neither of which has
    // a letter category.
    for (const char32_t scalar : text.toLower().toUcs4()) {
        const auto category = QChar::category(scalar);
        // The ranges rely on the order of QChar::Category: marks run straight into numbers, while
        // letters form a later block of their own.
        const bool wordScalar =
            (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
            || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (wordScalar) {
            word += QString::fromUcs4(&scalar, 1);
            continue;
        }
        if (!word.isEmpty())
            words.insert(word);
        word.clear();
    }
    if (!word.isEmpty())
        words.insert(word);
    return words;
}

// Greedy and dependent on list order. Two segments count as the same speech when they lie less
// than a second apart and share at least 75% of the smaller word set. The system one then goes if
// the mic is labelled you or has more words; otherwise the mic one goes. A removed system segment
// takes no part in later comparisons.
QList<Segment> referenceMerge(const QList<Segment> &micList, const QList<Segment> &systemList,
                              const SegmentMerger::LabelFunction &labelFor)
{
    std::vector<bool> micDropped(micList.size()), systemDropped(systemList.size());
    for (qsizetype m = 0; m < micList.size(); ++m) {
        const QSet<QString> micWords = referenceWords(micList[m].text);
        if (micWords.isEmpty())
            continue;
        const bool isYou = labelFor && labelFor(micList[m]) == Label::you;
        for (qsizetype s = 0; s < systemList.size(); ++s) {
            const QSet<QString> systemWords = referenceWords(systemList[s].text);
            // Half a second is added at both ends: a mic end at 10.0 and a system start at 11.0
            // give 10.5 and 10.5, no overlap, while a start at 10.9 gives 10.4 and overlaps.
            // Argument order matters for NaN, where std::max and std::min return their first
            // argument: a NaN mic time rules out overlap, a NaN system time is ignored.
            const double low = std::max(micList[m].start, systemList[s].start) - 0.5;
            const double high = std::min(micList[m].end, systemList[s].end) + 0.5;
            // Written as !(high > low) because comparisons with NaN are false, so such a pair is
            // skipped. The check for empty words also keeps the division below from a zero
            // divisor.
            if (systemDropped[s] || !(high > low) || systemWords.isEmpty())
                continue;
            const qsizetype smaller = std::min(micWords.size(), systemWords.size());
            // intersect changes the set it is called on, so it works on a copy and micWords stays
            // whole for the next system segment.
            if (double(QSet(micWords).intersect(systemWords).size()) / double(smaller) < 0.75)
                continue;
            if (!isYou && systemWords.size() >= micWords.size()) {
                // Nothing more is compared with a mic segment once it is gone, but system segments
                // it removed earlier stay removed.
                micDropped[m] = true;
                break;
            }
            systemDropped[s] = true;
        }
    }
    QList<Segment> merged;
    for (qsizetype m = 0; m < micList.size(); ++m) {
        if (!micDropped[m])
            merged.append(micList[m]);
    }
    for (qsizetype s = 0; s < systemList.size(); ++s) {
        if (!systemDropped[s])
            merged.append(systemList[s]);
    }
    // Mic segments were appended first, so the stable sort keeps them ahead of system segments
    // that startsBefore does not order against them.
    std::stable_sort(merged.begin(), merged.end(), Segment::startsBefore);
    return merged;
}

// Segments carry their serial number as confidence, so lists compare by identity
// even where a time is not a number.
QList<float> identities(const QList<Segment> &list)
{
    QList<float> ids;
    for (const auto &segment : list)
        ids.append(segment.confidence);
    return ids;
}

struct RandomTracks
{
    QList<Segment> mic;
    QList<Segment> system;
};

// Draws up to 30 segments per track. Serial numbers run on from mic into system, so they are
// unique over both tracks, and as whole numbers below 60 they are exact in a float.
RandomTracks randomTracks(std::mt19937 &random, double longShare, bool quarterSeconds,
                          bool nonFinite)
{
    static const QStringList vocabulary {"ship", "Friday", "friday",     "we", "the",
                                         "plan", "ça",     "\U0001D49C", "q3", "no",
                                         "?",    "...",    ",",          "—"};
    std::uniform_int_distribution<int> count(0, 30), words(0, 5), pick(0, vocabulary.size() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    float serial = 0.0f;
    const auto segment = [&](Track track) {
        double start = unit(random) * 80.0;
        // The usual length lies between -0.5 and 5.5 seconds, so some segments end before they
        // start. The long ones reach up to 60 seconds and can span many others.
        double length = unit(random) < longShare ? unit(random) * 60.0 : unit(random) * 6.0 - 0.5;
        if (quarterSeconds) {
            // Quarter seconds are exact in binary, so gaps of exactly one second land on the limit
            // of the overlap test and not just beside it.
            start = std::round(start * 4.0) / 4.0;
            length = std::round(length * 4.0) / 4.0;
        }
        double end = start + length;
        if (nonFinite && unit(random) < 0.05) {
            // end was computed above, so just one of the two times turns odd. The % 3 keeps the
            // index in range even if the product came out as 3.
            const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
            (unit(random) < 0.5 ? start : end) = odd[int(unit(random) * 3) % 3];
        }
        QStringList text;
        for (int i = words(random); i > 0; --i)
            text << vocabulary[pick(random)];
        if (unit(random) < 0.05)
            text << QString(QChar(0xD800)); // a lone surrogate
        return Segment {track, start, end, text.join(u' '), serial++, {}};
    };
    RandomTracks tracks;
    for (int i = count(random); i > 0; --i)
        tracks.mic.append(segment(Track::mic));
    for (int i = count(random); i > 0; --i)
        tracks.system.append(segment(Track::system));
    return tracks;
}

} // namespace

// Must stand at global scope, ahead of the columns and QFETCH calls that carry this list type in a
// QVariant.
Q_DECLARE_METATYPE(QList<quenrow::TranscriptSegment>)

class SegmentMergerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removesEcho_data()
    {
        QTest::addColumn<QList<Segment>>("micSegments");
        QTest::addColumn<QList<Segment>>("systemSegments");
        QTest::addColumn<bool>("micIsYou");
        QTest::addColumn<QString>("expected");

        QTest::newRow("you keeps the mic, other case and punctuation")
            << QList {mic(10.0, 11.5, "can you hear me now")}
            << QList {sys(10.2, 11.6, "Can you hear me, now?")} << true << "m0";
        QTest::newRow("system longer drops mic")
            << QList {mic(20.0, 22.0, "we ship on friday")}
            << QList {sys(20.1, 23.0, "ok so we ship on friday")} << false << "s0";
        QTest::newRow("mic longer drops system")
            << QList {mic(20.0, 22.0, "ok so we ship on friday")}
            << QList {sys(20.1, 23.0, "we ship on friday")} << false << "m0";
        QTest::newRow("equal counts drop mic")
            << QList {mic(1.0, 2.0, "red green blue")} << QList {sys(1.0, 2.0, "blue green red")}
            << false << "s0";
        QTest::newRow("equal counts labelled you keep mic")
            << QList {mic(1.0, 2.0, "red green blue")} << QList {sys(1.0, 2.0, "blue green red")}
            << true << "m0";
        // Three shared words out of the smaller set of four give 0.75, which just reaches the
        // limit. In the next row two out of three give 0.67 and both segments stay.
        QTest::newRow("containment 3 of 4 is a double")
            << QList {mic(1.0, 2.0, "one two three four five")}
            << QList {sys(1.0, 2.0, "one two three nine")} << false << "m0";
        QTest::newRow("containment 2 of 3 is not")
            << QList {mic(1.0, 2.0, "one two three four five")}
            << QList {sys(1.0, 2.0, "one two nine")} << false << "m0 s0";
        QTest::newRow("gap of one second does not overlap")
            << QList {mic(9.0, 10.0, "hello there")} << QList {sys(11.0, 12.0, "hello there")}
            << false << "m0 s0";
        QTest::newRow("gap under one second overlaps")
            << QList {mic(9.0, 10.0, "hello there")} << QList {sys(10.9, 12.0, "hello there")}
            << false << "s0";
        QTest::newRow("punctuation only drops nothing and stays")
            << QList {mic(1.0, 2.0, "..."), mic(1.0, 2.0, "yes")} << QList {sys(1.0, 2.0, "?!")}
            << false << "m0 m1 s0";
        // Both sets hold a single "no", a tie that the system side wins. Counting occurrences
        // would make the mic longer, four to one, and remove the system segment instead.
        QTest::newRow("repeated word counts once") << QList {mic(1.0, 2.0, "no no no no")}
                                                   << QList {sys(1.0, 2.0, "No.")} << false << "s0";
        QTest::newRow("one longer mic segment drops several")
            << QList {mic(1.0, 5.0, "alpha beta gamma delta epsilon zeta")}
            << QList {sys(1.0, 2.0, "alpha beta"), sys(3.0, 4.0, "gamma delta"),
                      sys(4.0, 5.0, "zeta")}
            << false << "m0";
        // The first system segment has three words against two and removes the mic. If comparing
        // went on, "alpha" would be removed too, as one of the mic's two words.
        QTest::newRow("a dropped mic segment is compared no further")
            << QList {mic(1.0, 3.0, "alpha beta")}
            << QList {sys(1.0, 2.0, "alpha beta gamma"), sys(2.0, 3.0, "alpha")} << false
            << "s0 s1";
        QTest::newRow("equal starts put mic first")
            << QList {mic(5.0, 6.0, "first")} << QList {sys(5.0, 6.0, "second"), sys(1.0, 2.0, "x")}
            << false << "s1 m0 s0";
        QTest::newRow("letters of other scripts and marks")
            << QList {mic(1.0, 2.0, "Ça va très bien")}
            << QList {sys(1.0, 2.0, "ça va, TRÈS bien!")} << false << "s0";
    }

    void removesEcho()
    {
        QFETCH(QList<Segment>, micSegments);
        QFETCH(QList<Segment>, systemSegments);
        QFETCH(bool, micIsYou);
        QFETCH(QString, expected);
        SegmentMerger::LabelFunction labelFor;
        if (micIsYou)
            labelFor = [](const Segment &) { return Label::you; };
        const auto merged = SegmentMerger::merge(micSegments, systemSegments, labelFor);
        QCOMPARE(survivors(merged, micSegments, systemSegments), expected);
        for (qsizetype i = 1; i < merged.size(); ++i)
            QVERIFY(merged[i - 1].start <= merged[i].start);
    }

    void matchesPairwiseComparison_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<double>("longShare");
        QTest::addColumn<bool>("quarterSeconds");
        QTest::addColumn<bool>("nonFinite");
        QTest::newRow("short segments") << 1u << 0.0 << false << false;
        QTest::newRow("some long segments") << 2u << 0.1 << false << false;
        QTest::newRow("times on quarter seconds, gaps of exactly one second")
            << 3u << 0.05 << true << false;
        QTest::newRow("times that are not finite") << 4u << 0.05 << true << true;
    }

    // Merges the same tracks with and without labels in each of 300 rounds. The seed is fixed per
    // row, so a failing round comes up again on the next run.
    void matchesPairwiseComparison()
    {
        QFETCH(unsigned, seed);
        QFETCH(double, longShare);
        QFETCH(bool, quarterSeconds);
        QFETCH(bool, nonFinite);
        std::mt19937 random(seed);
        // "You" for some microphone segments, decided by the segment alone.
        const SegmentMerger::LabelFunction labelFor = [](const Segment &segment) {
            // Going by serial number, with 0, 3, 6 and so on as you, makes the label independent
            // of how often or in what order merge asks. Both merges therefore see the same labels.
            return int(segment.confidence) % 3 == 0 ? Label::you : Label::other;
        };
        int dropped = 0;
        for (int round = 0; round < 300; ++round) {
            const RandomTracks tracks = randomTracks(random, longShare, quarterSeconds, nonFinite);
            for (const auto &label : {SegmentMerger::LabelFunction {}, labelFor}) {
                const auto expected = identities(referenceMerge(tracks.mic, tracks.system, label));
                const auto merged =
                    identities(SegmentMerger::merge(tracks.mic, tracks.system, label));
                if (merged != expected)
                    QFAIL(qPrintable(QStringLiteral("round %1").arg(round)));
                dropped += int(tracks.mic.size() + tracks.system.size() - merged.size());
            }
        }
        // The cases must exercise the removal, not only keep everything.
        QVERIFY(dropped > 300);
    }

    void tokenizes()
    {
        QCOMPARE(SegmentMerger::tokenize(QStringLiteral("It's 3PM — the Q3 plan, the plan.")),
                 QSet<QString>({"it", "s", "3pm", "the", "q3", "plan"}));
        QVERIFY(SegmentMerger::tokenize(QStringLiteral(" ... !? ")).isEmpty());
    }

    void classifies_data()
    {
        // Enums travel as ints so that -1 can mean no value. In the last two columns it means that
        // the query must not run.
        QTest::addColumn<int>("track");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<int>("party"); // -1: no answer
        QTest::addColumn<float>("share");
        QTest::addColumn<int>("expected"); // -1: no label
        QTest::addColumn<double>("queriedTime");
        QTest::addColumn<double>("queriedTolerance");

        const int mic = int(Track::mic), system = int(Track::system);
        const int you = int(Party::you), other = int(Party::other);
        // The history is asked at the middle of the segment, with half its length as tolerance but
        // at least one second: 10.0 to 10.4 asks at 10.2 with 1.0, and 10.0 to 14.0 asks at 12.0
        // with 2.0.
        QTest::newRow("short segment, tolerance 1.0")
            << mic << 10.0 << 10.4 << true << you << 1.0f << int(Label::you) << 10.2 << 1.0;
        QTest::newRow("long segment, half its length")
            << mic << 10.0 << 14.0 << true << other << 0.8f << int(Label::other) << 12.0 << 2.0;
        // An answer counts from a share of 0.55 upwards; below that the label is unknown,
        // whichever party was named.
        QTest::newRow("share 0.55 labels")
            << mic << 0.0 << 1.0 << true << you << 0.55f << int(Label::you) << 0.5 << 1.0;
        QTest::newRow("share 0.549 is unknown")
            << mic << 0.0 << 1.0 << true << other << 0.549f << int(Label::unknown) << 0.5 << 1.0;
        QTest::newRow("3 to 3 tie is unknown")
            << mic << 0.0 << 1.0 << true << you << 0.5f << int(Label::unknown) << 0.5 << 1.0;
        QTest::newRow("no history is unknown")
            << mic << 0.0 << 1.0 << true << -1 << 0.0f << int(Label::unknown) << 0.5 << 1.0;
        QTest::newRow("system is other without a query")
            << system << 0.0 << 1.0 << true << you << 1.0f << int(Label::other) << -1.0 << -1.0;
        // Missing enrollment outweighs the track: even a system segment, otherwise labelled other,
        // gets no label.
        QTest::newRow("no enrollment, mic")
            << mic << 0.0 << 1.0 << false << you << 1.0f << -1 << -1.0 << -1.0;
        QTest::newRow("no enrollment, system")
            << system << 0.0 << 1.0 << false << other << 1.0f << -1 << -1.0 << -1.0;
    }

    void classifies()
    {
        QFETCH(int, track);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, enrolled);
        QFETCH(int, party);
        QFETCH(float, share);
        QFETCH(int, expected);
        QFETCH(double, queriedTime);
        QFETCH(double, queriedTolerance);

        // These keep -1 if classify does not call the query.
        double askedTime = -1.0, askedTolerance = -1.0;
        const PartyClassifier::PartyQuery query =
            [&](double time, double tolerance) -> std::optional<PartyShare> {
            askedTime = time;
            askedTolerance = tolerance;
            if (party < 0)
                return std::nullopt;
            return PartyShare {Party(party), share};
        };
        const Segment segment {Track(track), start, end, QStringLiteral("words"), 0.9f, {}};
        const auto label = PartyClassifier::classify(segment, enrolled, query);
        QCOMPARE(label ? int(*label) : -1, expected);
        QCOMPARE(askedTime, queriedTime);
        QCOMPARE(askedTolerance, queriedTolerance);
    }
};

// The class sits in a .cpp file, so its moc output has to be included after it for the Q_OBJECT
// parts to be built.
QTEST_GUILESS_MAIN(SegmentMergerTest)
#include "tst_SegmentMerger.moc"
