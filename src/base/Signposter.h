#pragma once

#include <QLoggingCategory>
#include <QString>

namespace quenrow {

// One open interval: its name and the id that pairs its begin with its end.
struct SignpostInterval
{
    QString name;
    quint64 id = 0;

    bool operator==(const SignpostInterval &) const = default;
};

// Marks the begin and end of named intervals in a log category, at debug level,
// as "<name> begin <id>" and "<name> end <id>", so a trace of one trigger can be
// read back from the log. Main thread only.
class Signposter
{
public:
    using Category = const QLoggingCategory &(*)();

    explicit Signposter(Category category);
    virtual ~Signposter() = default;

    // A new id, never 0, unique for this signposter.
    quint64 makeSignpostID() { return ++m_lastID; }

    virtual SignpostInterval beginInterval(const QString &name, quint64 id);
    virtual void endInterval(const SignpostInterval &interval);

private:
    Category m_category;
    quint64 m_lastID = 0;
};

} // namespace quenrow
