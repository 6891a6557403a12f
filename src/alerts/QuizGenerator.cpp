/*
 * Builds quiz questions together with the answers that count as right, either from a fixed bank of
 * facts or from arithmetic on two small numbers. The entry point tosses a coin between the two,
 * and all draws come from the generator passed in. Arithmetic spells its numbers through ICU and
 * keeps the last formatter per thread. Accepted answers end up in lower case, the form in which
 * Quiz::check looks them up.
 */
#include "alerts/QuizGenerator.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

namespace quenrow {

namespace {

struct Operator
{
    const char *name;
    int (*apply)(int, int);
    // Set where swapping the operands changes the sign: the larger number then goes first, so the
    // result cannot be negative.
    bool largerFirst;
};

// arithmetic() picks with random.bounded(3), so that bound must grow with this table or a new
// entry is never drawn.
const Operator operators[] = {
    {"plus", [](int a, int b) { return a + b; }, false},
    {"minus", [](int a, int b) { return a - b; }, true},
    {"times", [](int a, int b) { return a * b; }, false},
};

QByteArray icuLocaleName(const QLocale &locale)
{
    // The C locale speaks English as far as Qt is concerned.
    if (locale.language() == QLocale::C)
        return QByteArrayLiteral("en_US");
    return locale.name().toLatin1();
}

} // namespace

const QList<QuizGenerator::Fact> &QuizGenerator::factualBank()
{
    // Variants such as "earth" and "the earth" are listed separately because the whole answer is
    // compared.
    static const QList<Fact> bank = {
        {QStringLiteral("What color is a banana?"), {QStringLiteral("yellow")}},
        {QStringLiteral("How many legs does a spider have?"),
         {QStringLiteral("8"), QStringLiteral("eight")}},
        {QStringLiteral("What sound does a dog make?"),
         {QStringLiteral("bark"), QStringLiteral("woof"), QStringLiteral("ruff")}},
        {QStringLiteral("What's the capital of France?"), {QStringLiteral("paris")}},
        {QStringLiteral("What planet do we live on?"),
         {QStringLiteral("earth"), QStringLiteral("the earth"), QStringLiteral("planet earth")}},
        {QStringLiteral("What's frozen water called?"), {QStringLiteral("ice")}},
        {QStringLiteral("How many days in a week?"),
         {QStringLiteral("7"), QStringLiteral("seven")}},
        {QStringLiteral("What color is grass?"), {QStringLiteral("green")}},
        {QStringLiteral("How many sides does a triangle have?"),
         {QStringLiteral("3"), QStringLiteral("three")}},
        {QStringLiteral("What's the opposite of up?"), {QStringLiteral("down")}},
        {QStringLiteral("What color is the sky on a clear day?"), {QStringLiteral("blue")}},
        {QStringLiteral("How many wheels on a bicycle?"),
         {QStringLiteral("2"), QStringLiteral("two")}},
        {QStringLiteral("What sound does a cow make?"), {QStringLiteral("moo")}},
        {QStringLiteral("What animal says quack?"),
         {QStringLiteral("duck"), QStringLiteral("a duck")}},
        {QStringLiteral("What's the opposite of hot?"), {QStringLiteral("cold")}},
        {QStringLiteral("How many minutes in an hour?"),
         {QStringLiteral("60"), QStringLiteral("sixty")}},
        {QStringLiteral("What's H2O?"), {QStringLiteral("water")}},
        {QStringLiteral("What color is a stop sign?"), {QStringLiteral("red")}},
        {QStringLiteral("How many fingers on one hand?"),
         {QStringLiteral("5"), QStringLiteral("five")}},
        {QStringLiteral("What's the largest ocean?"),
         {QStringLiteral("pacific"), QStringLiteral("the pacific")}},
    };
    return bank;
}

Quiz QuizGenerator::random(QRandomGenerator &random, const QLocale &locale)
{
    return random.bounded(2) == 0 ? factual(random) : arithmetic(random, locale);
}

Quiz QuizGenerator::factual(QRandomGenerator &random)
{
    const auto &bank = factualBank();
    const Fact &fact = bank.at(random.bounded(int(bank.size())));
    Quiz quiz;
    quiz.question = fact.question;
    for (const QString &answer : fact.answers)
        quiz.acceptableAnswers.insert(answer.toLower());
    return quiz;
}

Quiz QuizGenerator::arithmetic(QRandomGenerator &random, const QLocale &locale)
{
    const Operator &op = operators[random.bounded(3)];
    // The upper limit is exclusive, so 13 gives operands up to 12. Separate statements fix the
    // order of the draws, which keeps a seeded run repeatable.
    int first = random.bounded(2, 13);
    int second = random.bounded(2, 13);
    // Drawing 4 and 9 for minus gives "What is nine minus four?" in English, with "5" and "five"
    // accepted.
    if (op.largerFirst && first < second)
        std::swap(first, second);
    const int result = op.apply(first, second);

    Quiz quiz;
    quiz.question =
        QStringLiteral("What is %1 %2 %3?")
            .arg(spelled(first, locale), QLatin1String(op.name), spelled(second, locale));
    // When spelled() falls back to digits, both entries are equal and the set holds just one.
    quiz.acceptableAnswers = {QString::number(result), spelled(result, locale)};
    return quiz;
}

QString QuizGenerator::spelled(int number, const QLocale &locale)
{
    // Building the rule set is costly; keep the last one per thread.
    thread_local QByteArray cachedName;
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter;
    const QByteArray name = icuLocaleName(locale);
    if (!formatter || cachedName != name) {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(
            icu::URBNF_SPELLOUT, icu::Locale(name.constData()), status);
        // Warnings, such as one for using default locale data, do not count as failure here. On a
        // real failure the cached formatter and its name stay as they were, still matching each
        // other.
        if (U_FAILURE(status))
            return QString::number(number);
        formatter = std::move(made);
        cachedName = name;
    }
    icu::UnicodeString text;
    formatter->format(int32_t(number), text);
    if (text.isEmpty())
        return QString::number(number);
    // Both sides store UTF-16 units, so the buffer can be read as QChar. The length is passed
    // because getBuffer() promises no terminator, and QString copies the text before the
    // UnicodeString goes away.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length()).toLower();
}

} // namespace quenrow
