#pragma once

#include <QMetaType>
#include <QString>

#include <exception>

namespace quenrow {

// The latest step of a running install.
struct ModelInstallProgress
{
    double fractionCompleted = 0;
    QString phase;

    bool operator==(const ModelInstallProgress &) const = default;
};

// The published state of a model installer.
struct ModelInstallState
{
    enum class Kind { notInstalled, downloading, installed, failed };

    Kind kind = Kind::notInstalled;
    ModelInstallProgress progress; // downloading only
    QString message; // failed only: meant for the user

    static ModelInstallState notInstalled() { return {}; }
    static ModelInstallState downloading(double fraction, const QString &phase)
    {
        return {Kind::downloading, {fraction, phase}, {}};
    }
    static ModelInstallState installed() { return {Kind::installed, {}, {}}; }
    static ModelInstallState failed(const QString &message) { return {Kind::failed, {}, message}; }

    bool operator==(const ModelInstallState &) const = default;
    // For logs: "notInstalled", "downloading(0.5, Downloading 0 of 1)", "failed(...)".
    QString description() const;
};

// What an installer throws. The description is the installer's text for the user.
class ModelInstallError : public std::exception
{
public:
    enum class Code { verificationFailed, underlying, userCancelled, networkUnavailable };

    ModelInstallError(Code code, QString payload, QString description)
        : m_code(code)
        , m_payload(std::move(payload))
        , m_description(std::move(description))
        , m_what(m_description.toUtf8())
    { }

    Code code() const { return m_code; }
    const QString &payload() const { return m_payload; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QString m_payload;
    QString m_description;
    QByteArray m_what;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ModelInstallState)
