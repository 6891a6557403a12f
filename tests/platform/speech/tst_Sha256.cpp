/*
 * Runs the same checks on both implementations of Sha256, the fastest and the portable one, by
 * making the implementation a column of each data table. One test feeds known messages in pieces
 * of a given length, the other reads a digest between two additions and then resets the hash.
 */
#include "platform/speech/Sha256.h"

#include <QTest>

using namespace quenrow;

// Both ways of hashing give the standard digests, in any split of the data, and
// a result taken midway leaves the hash open for more.
class TestSha256 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void digests_data()
    {
        QTest::addColumn<Sha256::Implementation>("implementation");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        const QByteArray abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        const QByteArray million =
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
        // Both implementations get the same four rows, so a difference between them shows up as a
        // failure under one name only.
        for (const auto &[name, implementation] :
             {std::pair {"fastest", Sha256::Implementation::fastest},
              std::pair {"portable", Sha256::Implementation::portable}}) {
            QTest::addRow("%s: nothing", name) << implementation << QByteArray() << 1 << empty;
            QTest::addRow("%s: abc", name) << implementation << QByteArray("abc") << 3 << abc;
            QTest::addRow("%s: abc a byte at a time", name)
                << implementation << QByteArray("abc") << 1 << abc;
            // SHA-256 works on blocks of 64 bytes, and 4099 is 64 × 64 + 3, so each piece starts
            // three bytes further into a block than the last. The million bytes make 243 full
            // pieces and one of 3943.
            QTest::addRow("%s: a million a's in odd pieces", name)
                << implementation << QByteArray(1000000, 'a') << 4099 << million;
        }
    }

    void digests()
    {
        // Installed with the app: the fast way must not fall back unnoticed.
        QVERIFY(Sha256::fastestIsLibcrypto());
        QFETCH(Sha256::Implementation, implementation);
        QFETCH(QByteArray, data);
        QFETCH(int, piece);
        QFETCH(QByteArray, expected);
        Sha256 hash(implementation);
        // The last piece is cut to what remains. Empty data skips the loop, so that digest comes
        // from a hash that was never fed.
        for (qsizetype at = 0; at < data.size(); at += piece)
            hash.addData(QByteArrayView(data).sliced(at, qMin<qsizetype>(piece, data.size() - at)));
        // Asked twice on purpose: reading the result must not finish or alter the hash.
        QCOMPARE(hash.hexResult(), expected);
        QCOMPARE(hash.hexResult(), expected);
    }

    void resultMidwayAndReset_data()
    {
        QTest::addColumn<Sha256::Implementation>("implementation");
        QTest::newRow("fastest") << Sha256::Implementation::fastest;
        QTest::newRow("portable") << Sha256::Implementation::portable;
    }

    void resultMidwayAndReset()
    {
        QFETCH(Sha256::Implementation, implementation);
        Sha256 hash(implementation);
        hash.addData("ab");
        // The digest of "ab". After "c" is added the result must be that of "abc", not of "c"
        // alone.
        QCOMPARE(hash.hexResult(),
                 QByteArray("fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603"));
        hash.addData("c");
        QCOMPARE(hash.hexResult(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // After a reset the digest is that of no data, so nothing of "abc" is left.
        hash.reset();
        QCOMPARE(hash.hexResult(),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_Sha256.moc"
