#pragma once

#include "preferences/ResponseAssistantAction.h"

#include <QList>
#include <QString>

namespace quenrow {

// Every fixed text the assistant's prompts are built from, for both prompt
// generations: v1 (profile "interview") and v2 (profile "interview-v2"). The
// composite texts are built once, on first use, thread-safely.
class BuiltInInterviewPrompt
{
public:
    BuiltInInterviewPrompt() = delete;

    // The first paragraph of both generations' system prompts.
    static QString openingParagraph();
    // v1 only; begins and ends with an empty line.
    static QString authorityOrder();
    // Both generations: seven blocks separated by empty lines.
    static QString operatingRules();
    // The opening paragraph, the authority order and the operating rules.
    static const QString &immutableRules();
    // The opening paragraph, an empty line and the operating rules.
    static const QString &minimalIntroduction();

    // v1 only: the "--- DEFAULT SPEECH STYLE ---" line and the precedence sentence,
    // ending with a line break, then the body.
    static QString speechStyleHeader();
    static QString speechStyleBody();
    // v2 only.
    static QString contextUseParagraph();
    // The built-in shared instructions of profile "interview".
    static QString interviewSharedInstructions();

    // The v1 actions "answer", "coach" and "questions".
    static const QList<ResponseAssistantAction> &actions();
    // The same actions with the one-line v2 instructions.
    static const QList<ResponseAssistantAction> &minimalActions();

    // The whole-profile prompt of earlier versions, never sent: only compared with
    // a stored legacy prompt. Holds the placeholders that renderLegacy fills.
    static QString legacyTemplate();
    static QString renderLegacy(qint64 bulletCount, qint64 wordMin, qint64 wordMax);
    // renderLegacy(5, 15, 20).
    static const QString &legacyText();
};

} // namespace quenrow
