#pragma once

#include <QSet>
#include <QString>

namespace quenrow {

// One question of the alert's quiz gate. The accepted answers are stored in
// lower case.
struct Quiz
{
    QString question;
    QSet<QString> acceptableAnswers;

    // Case and surrounding white space are ignored; nothing else is normalised,
    // so inner spacing and punctuation must match. A blank answer is wrong.
    bool check(const QString &answer) const;

    bool operator==(const Quiz &) const = default;
};

} // namespace quenrow
