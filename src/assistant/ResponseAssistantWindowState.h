#pragma once

#include <QMetaType>
#include <QString>

namespace quenrow {

// What the answer panel shows for the latest generation
// (ResponseAssistantWindow::State).
struct ResponseAssistantWindowState
{
    enum class Kind {
        streaming, // the answer so far
        done, // the final answer
        error, // the message shown with a Retry button
        idle, // no generation: the steering hint
        preparing, // a generation has begun, no text yet
    };

    Kind kind = Kind::idle;
    QString text; // only for streaming, done and error

    bool operator==(const ResponseAssistantWindowState &) const = default;

    static ResponseAssistantWindowState streaming(const QString &text)
    {
        return {Kind::streaming, text};
    }
    static ResponseAssistantWindowState done(const QString &text) { return {Kind::done, text}; }
    static ResponseAssistantWindowState error(const QString &text) { return {Kind::error, text}; }
    static ResponseAssistantWindowState idle() { return {}; }
    static ResponseAssistantWindowState preparing() { return {Kind::preparing, {}}; }
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ResponseAssistantWindowState)
