/*
 * Checks the quiz generator through its static functions: the bank of factual questions, answer
 * matching, the spelling of numbers, and random draws. The random tests pass in a QRandomGenerator
 * with a fixed seed, so each run sees the same sequence and a failure can be repeated. The default
 * locale is set once before the tests, because number words depend on it. The arithmetic test
 * turns the question text back into numbers and works out the answer itself, so it does not rely
 * on what the quiz claims.
 */
#include "alerts/QuizGenerator.h"

#include <QRegularExpression>
#include <QTest>

using namespace quenrow;

class TestQuizGenerator : public QObject
{
    Q_OBJECT

private:
    const QLocale english {QLocale::English, QLocale::UnitedStates};

private Q_SLOTS:
    // QtTest runs this before the first test function. On a machine with German settings,
    // spelled(12) without a locale would otherwise give a German word and the English comparisons
    // would fail.
    void initTestCase() { QLocale::setDefault(english); }

    void checkIgnoresCaseAndOuterSpaceOnly_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("padded word") << QStringLiteral(" Eight ") << true;
        QTest::newRow("digits and newline") << QStringLiteral("8\n") << true;
        QTest::newRow("upper case") << QStringLiteral("EIGHT") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blank") << QStringLiteral(" \t\n") << false;
        QTest::newRow("punctuation") << QStringLiteral("eight.") << false;
        QTest::newRow("other number") << QStringLiteral("six") << false;
    }
    void checkIgnoresCaseAndOuterSpaceOnly()
    {
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        // The index ties this test to the bank's order. If an entry is inserted ahead of it, the
        // comparison of the question fails here instead of a different fact being tested.
        const auto &spider = QuizGenerator::factualBank().at(1);
        QCOMPARE(spider.question, QStringLiteral("How many legs does a spider have?"));
        // The accepted answers are in lower case, so "EIGHT" passes only if the typed text is
        // matched without regard to case.
        Quiz quiz {spider.question, {QStringLiteral("8"), QStringLiteral("eight")}};
        QCOMPARE(quiz.check(answer), accepted);
    }

    void innerSpacingMustMatch()
    {
        const auto &bank = QuizGenerator::factualBank();
        // The search goes by question text, so this test does not depend on the entry's position
        // in the bank.
        const auto fact = std::find_if(bank.begin(), bank.end(), [](const auto &entry) {
            return entry.question == QStringLiteral("What planet do we live on?");
        });
        // A failed QVERIFY leaves the test function, so the end iterator is never dereferenced
        // below.
        QVERIFY(fact != bank.end());
        const Quiz planet {fact->question,
                           QSet<QString>(fact->answers.begin(), fact->answers.end())};
        QVERIFY(planet.check(QStringLiteral("The Earth")));
        // Two spaces between the words: only white space at the ends is dropped, and a run inside
        // the answer is not reduced to one space.
        QVERIFY(!planet.check(QStringLiteral("the  earth")));
    }

    void factualDrawsComeFromTheBankLowerCased()
    {
        const auto &bank = QuizGenerator::factualBank();
        QCOMPARE(bank.size(), 20);
        QRandomGenerator random(7);
        QSet<QString> seen;
        // With 20 equally likely questions, the chance of missing a given one in 400 draws is 0.95
        // to the power 400, about one in a billion.
        for (int i = 0; i < 400; ++i) {
            const Quiz quiz = QuizGenerator::factual(random);
            const auto fact = std::find_if(bank.begin(), bank.end(), [&](const auto &entry) {
                return entry.question == quiz.question;
            });
            QVERIFY(fact != bank.end());
            // Equal sizes plus the loop below make the two collections equal. Two answers of one
            // fact that differed only in case would merge in the set and fail here.
            QCOMPARE(quiz.acceptableAnswers.size(), fact->answers.size());
            for (const QString &answer : fact->answers)
                QVERIFY(quiz.acceptableAnswers.contains(answer.toLower()));
            seen.insert(quiz.question);
        }
        QCOMPARE(seen.size(), 20);
    }

    void spelledFollowsTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("spelled");
        QTest::newRow("zero") << english << 0 << QStringLiteral("zero");
        QTest::newRow("twelve") << english << 12 << QStringLiteral("twelve");
        QTest::newRow("compound") << english << 24 << QStringLiteral("twenty-four");
        // 144 is 12 times 12, the highest result the arithmetic questions can reach with operands
        // from 2 to 12.
        QTest::newRow("largest product")
            << english << 144 << QStringLiteral("one hundred forty-four");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << 12
                                << QStringLiteral("zwölf");
        QTest::newRow("C locale reads English") << QLocale::c() << 7 << QStringLiteral("seven");
    }
    void spelledFollowsTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, number);
        QFETCH(QString, spelled);
        QCOMPARE(QuizGenerator::spelled(number, locale), spelled);
    }

    void spelledUsesTheDefaultLocale()
    {
        QCOMPARE(QuizGenerator::spelled(12), QStringLiteral("twelve"));
    }

    void arithmeticStaysInRange()
    {
        // Maps the word back to its number, for example "seven" to 7. It holds just the allowed
        // operands, so a question with "one" or "thirteen" fails the lookup below.
        QHash<QString, int> numbers;
        for (int n = 2; n <= 12; ++n)
            numbers.insert(QuizGenerator::spelled(n), n);
        const QRegularExpression pattern(
            QStringLiteral("^What is (.+) (plus|minus|times) (.+)\\?$"));

        QRandomGenerator random(42);
        QSet<int> operands;
        QSet<QString> operators;
        bool sawEqualMinus = false;
        bool sawSevenMinusThree = false;
        for (int i = 0; i < 3000; ++i) {
            const Quiz quiz = QuizGenerator::arithmetic(random);
            const auto match = pattern.match(quiz.question);
            QVERIFY2(match.hasMatch(), qPrintable(quiz.question));
            // The lookup has to be checked first, because value() returns 0 for an unknown word
            // and the sums would go on with a wrong operand.
            QVERIFY(numbers.contains(match.captured(1)));
            QVERIFY(numbers.contains(match.captured(3)));
            const int first = numbers.value(match.captured(1));
            const int second = numbers.value(match.captured(3));
            const QString op = match.captured(2);
            // The pattern admits three operators, so whatever is neither plus nor minus is a
            // multiplication.
            const int result = op == QLatin1String("plus") ? first + second
                : op == QLatin1String("minus")             ? first - second
                                                           : first * second;
            // A subtraction must have its larger operand first: "three minus seven" would give -4
            // and fail here.
            QVERIFY2(result >= 0, qPrintable(quiz.question));
            // Exactly two answers are accepted, digits and word. "What is three times four?" takes
            // "12" and "twelve" and nothing else.
            QCOMPARE(quiz.acceptableAnswers,
                     (QSet<QString> {QString::number(result), QuizGenerator::spelled(result)}));
            QVERIFY(quiz.check(QString::number(result)));
            operands << first << second;
            operators << op;
            if (op == QLatin1String("minus") && first == second) {
                sawEqualMinus = true;
                QVERIFY(quiz.check(QStringLiteral("zero")));
                QVERIFY(quiz.check(QStringLiteral("0")));
            }
            // One question is compared with answers written out by hand, because the rest of the
            // loop uses spelled() for both the operand table and the expected word.
            if (quiz.question == QStringLiteral("What is seven minus three?")) {
                sawSevenMinusThree = true;
                QCOMPARE(quiz.acceptableAnswers,
                         (QSet<QString> {QStringLiteral("4"), QStringLiteral("four")}));
            }
        }
        QCOMPARE(operands.size(), 11); // 2 to 12, both ends
        QCOMPARE(operators.size(), 3);
        QVERIFY(sawEqualMinus);
        QVERIFY(sawSevenMinusThree);
    }

    void sameSeedSameQuestions()
    {
        // Two generators with equal seeds give equal sequences, so the quizzes match only if
        // random() takes all its randomness from the generator it is given.
        QRandomGenerator a(3), b(3);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(QuizGenerator::random(a), QuizGenerator::random(b));
    }

    void randomMixesBothKinds()
    {
        QRandomGenerator random(11);
        int facts = 0;
        const int draws = 1000;
        for (int i = 0; i < draws; ++i) {
            // Arithmetic questions begin with these words, so any other opening counts as a fact.
            // A bank question that began with "What is " would be counted on the wrong side.
            if (!QuizGenerator::random(random).question.startsWith(QLatin1String("What is ")))
                ++facts;
        }
        // An even split gives 500 facts with a standard deviation of about 16, so the limits lie
        // more than six deviations away.
        QVERIFY2(facts > 400 && facts < 600, qPrintable(QString::number(facts)));
    }
};

QTEST_GUILESS_MAIN(TestQuizGenerator)
#include "tst_QuizGenerator.moc"
