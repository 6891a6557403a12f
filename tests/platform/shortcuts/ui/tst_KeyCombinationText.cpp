// The stored text of a combination must read back through QKeySequence and
// match what the settings' key-sequence field shows.

#include "platform/shortcuts/KeyCombinationText.h"

#include <QKeySequence>
#include <QTest>

using namespace quenrow;

namespace {

const Qt::KeyboardModifiers ctrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

} // namespace

// Each row of a _data function runs the test of the same name once. The first pair covers text
// that must survive the trip in both directions, the second covers text that parse must refuse.
class TestKeyCombinationText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithQKeySequence_data()
    {
        QTest::addColumn<QKeyCombination>("combination");
        QTest::newRow("letter") << QKeyCombination(ctrlAltShift, Qt::Key_W);
        QTest::newRow("digit") << QKeyCombination(Qt::AltModifier, Qt::Key_5);
        QTest::newRow("F17 alone") << QKeyCombination(Qt::Key_F17);
        // The last function key that Qt has a code for. The rejected row F36 lies just past it, so
        // the two rows together fix the upper bound.
        QTest::newRow("F35") << QKeyCombination(Qt::ControlModifier, Qt::Key_F35);
        QTest::newRow("arrow") << QKeyCombination(ctrlAltShift, Qt::Key_Left);
        QTest::newRow("all modifiers")
            << QKeyCombination(ctrlAltShift | Qt::MetaModifier, Qt::Key_Down);
        QTest::newRow("page down") << QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown);
        QTest::newRow("escape") << QKeyCombination(Qt::AltModifier, Qt::Key_Escape);
        QTest::newRow("space") << QKeyCombination(Qt::ControlModifier, Qt::Key_Space);
        QTest::newRow("delete") << QKeyCombination(Qt::ControlModifier, Qt::Key_Delete);
        // Gives "Ctrl++", where the key is the same character as the separator, so parse cannot
        // simply split at each plus.
        QTest::newRow("plus key") << QKeyCombination(Qt::ControlModifier, Qt::Key_Plus);
        // Gives "Ctrl+,". A comma also separates the steps of a longer sequence, as in the
        // rejected "Ctrl+W, Ctrl+E", so parse has to tell the two uses apart.
        QTest::newRow("comma") << QKeyCombination(Qt::ControlModifier, Qt::Key_Comma);
        QTest::newRow("latin-1 letter") << QKeyCombination(Qt::ControlModifier, Qt::Key_Adiaeresis);
    }

    void agreesWithQKeySequence()
    {
        QFETCH(QKeyCombination, combination);
        const std::optional<QString> text = KeyCombinationText::format(combination);
        // A failed QVERIFY leaves the function, so the dereferences below never touch an empty
        // optional.
        QVERIFY(text);
        QCOMPARE(*text, QKeySequence(combination).toString(QKeySequence::PortableText));
        QCOMPARE(KeyCombinationText::parse(*text), std::make_optional(combination));
        // A QKeySequence holds up to four combinations; index 0 is the first, here the one that
        // was formatted.
        QCOMPARE(QKeySequence::fromString(*text, QKeySequence::PortableText)[0], combination);
    }

    void rejectsWhatIsNotOneKnownCombination_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("modifiers only") << "Ctrl+Alt+";
        QTest::newRow("unknown key") << "Ctrl+Launch5";
        QTest::newRow("unknown modifier") << "Hyper+W";
        QTest::newRow("two keys") << "Ctrl+W, Ctrl+E";
        QTest::newRow("F36") << "F36";
    }

    void rejectsWhatIsNotOneKnownCombination()
    {
        QFETCH(QString, text);
        QCOMPARE(KeyCombinationText::parse(text), std::nullopt);
    }

    void keysWithoutANameAreNotFormatted()
    {
        // Neither a media key nor a modifier standing as the key itself gets any text. The
        // recorder test counts on the same answer for its volume key row.
        QCOMPARE(KeyCombinationText::format(QKeyCombination(Qt::Key_VolumeUp)), std::nullopt);
        QCOMPARE(KeyCombinationText::format(QKeyCombination(Qt::ControlModifier, Qt::Key_Shift)),
                 std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeyCombinationText)
#include "tst_KeyCombinationText.moc"
