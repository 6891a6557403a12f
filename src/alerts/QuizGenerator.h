#pragma once

#include "alerts/Quiz.h"

#include <QList>
#include <QLocale>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace quenrow {

// Draws the questions of the alert's quiz gate: a simple fact from a fixed bank
// or a sum, difference or product of two small numbers written out in words.
// Every draw is uniform; production code uses the global random source, tests
// hand in a seeded one.
class QuizGenerator
{
public:
    struct Fact
    {
        QString question;
        QStringList answers;
    };

    // A fact or a sum, each with probability one half.
    static Quiz random(QRandomGenerator &random = *QRandomGenerator::global(),
                       const QLocale &locale = QLocale());
    static Quiz factual(QRandomGenerator &random = *QRandomGenerator::global());
    // Operands 2 to 12; a difference never goes below zero. Answers are the
    // result in digits and spelled out.
    static Quiz arithmetic(QRandomGenerator &random = *QRandomGenerator::global(),
                           const QLocale &locale = QLocale());
    // The number spelled out in words for the locale, lower-cased; its digits
    // when the locale has no spell-out rules.
    static QString spelled(int number, const QLocale &locale = QLocale());

    static const QList<Fact> &factualBank();

    QuizGenerator() = delete;
};

} // namespace quenrow
