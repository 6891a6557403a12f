#include "platform/speech/FileDownload.h"

#include "base/Clock.h"
#include "base/Logging.h"
#include "base/QueuedHandOver.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/ModelHub.h"
#include "platform/speech/Sha256.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <qcoro/qcorosignal.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcModelDownload, "ModelDownload")

namespace {

constexpr qint64 chunkSize = 1 << 20;
// Bounds what Qt buffers ahead of us when the disk is slower than the network.
constexpr qint64 readBufferSize = 4 << 20;
constexpr qint64 activityIntervalMs = 250;
// The hub sends one redirect to its store; a few more are allowed, never a loop.
constexpr int maxRedirects = 10;

struct WorkerOutcome
{
    enum class Status {
        ok,
        aborted, // by abort(): the caller knows whether it was a cancel or a time-out
        network,
        http,
        redirectRefused,
        failed, // disk errors, size or digest mismatch, unexpected answers
    };

    Status status = Status::ok;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString description;
    qint64 size = 0;
    QByteArray sha256;
};

} // namespace

// Lives on the download's own thread and does all its network and disk work there.
class DownloadWorker : public QObject
{
    Q_OBJECT

public:
    DownloadWorker(FileDownload::Request request, FileDownload::ByteProgress progress,
                   std::function<void()> activity, std::function<void(WorkerOutcome)> finished)
        : m_request(std::move(request))
        , m_progress(std::move(progress))
        , m_activity(std::move(activity))
        , m_finished(std::move(finished))
    { }

    // Set from any thread; also stops the hashing of a partial file already on disk.
    std::atomic<bool> stopRequested {false};

    void start();
    void abort();

private:
    QString fileName() const { return QFileInfo(m_request.targetPath).fileName(); }
    bool openPart();
    void sendRequest(const QUrl &url);
    bool checkResponse(QNetworkReply *reply);
    void onReadyRead();
    void readBody(QNetworkReply *reply);
    void failTooLarge(QNetworkReply *reply);
    WorkerOutcome connectionClosedEarly() const;
    void onFinished();
    void complete();
    void restartFromZero();
    void fail(WorkerOutcome::Status status, const QString &description);
    void closePart();
    void finish(WorkerOutcome outcome);
    void reportProgress(bool force);

    FileDownload::Request m_request;
    FileDownload::ByteProgress m_progress;
    std::function<void()> m_activity;
    std::function<void(WorkerOutcome)> m_finished;

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QUrl m_currentUrl;
    QString m_partPath;
    QFile m_file;
    Sha256 m_hash;
    QByteArray m_buffer; // reused for every read, so no read allocates
    qint64 m_received = 0; // bytes in the partial file, all of them hashed
    qint64 m_total = -1;
    // Where the server said this reply's body ends; -1 when it did not say.
    qint64 m_announcedEnd = -1;
    qint64 m_lastReported = -1;
    QElapsedTimer m_sinceActivity;
    bool m_rangeRequested = false;
    bool m_responseChecked = false;
    bool m_restartPending = false;
    bool m_restarted = false;
    bool m_done = false;
    std::optional<WorkerOutcome> m_failure;
    QUrl m_refusedRedirect;
    QUrl m_redirectTarget; // set when the answer was a redirect we follow
    int m_redirects = 0;
};

// The part lies in our own folder, where anything may have been planted: a link is
// replaced, never followed, and a FIFO or device is never opened for our bytes.
bool DownloadWorker::openPart()
{
    m_partPath = FileDownload::partPath(m_request.targetPath);
    const QByteArray path = QFile::encodeName(m_partPath);
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.constData(), flags, 0644);
    struct stat status
    { };
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = ELOOP;
    }
    if (fd < 0 && errno == ELOOP) {
        qCWarning(lcModelDownload).noquote()
            << "Replacing" << m_partPath << "- it is not a plain file";
        if (::unlink(path.constData()) == 0)
            fd = ::open(path.constData(), flags | O_EXCL, 0644);
    }
    if (fd < 0 || !m_file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        const QString reason = fd < 0 ? qt_error_string(errno) : m_file.errorString();
        if (fd >= 0)
            ::close(fd);
        fail(WorkerOutcome::Status::failed,
             QStringLiteral("Could not open %1: %2").arg(m_partPath, reason));
        return false;
    }
    return true;
}

void DownloadWorker::start()
{
    if (!openPart())
        return;
    qint64 existing = m_file.size();
    const qint64 limit = m_request.expectedSize.value_or(m_request.maximumSize.value_or(-1));
    if (limit >= 0 && existing > limit) {
        m_file.resize(0);
        existing = 0;
    }
    // What is already on disk is hashed first, so the digest covers the whole file.
    QByteArray buffer;
    while (m_received < existing) {
        if (stopRequested) {
            fail(WorkerOutcome::Status::aborted, QStringLiteral("Download stopped."));
            return;
        }
        buffer = m_file.read(chunkSize);
        if (buffer.isEmpty())
            break;
        m_hash.addData(buffer);
        m_received += buffer.size();
    }
    if (m_received != existing || !m_file.seek(m_received)) {
        m_file.resize(0);
        m_file.seek(0);
        m_hash.reset();
        m_received = 0;
    }
    if (m_request.expectedSize && m_received > 0 && m_received == *m_request.expectedSize) {
        m_total = m_received;
        complete();
        return;
    }
    m_manager = new QNetworkAccessManager(this);
    sendRequest(m_request.url);
}

// Redirects are followed here, each with a reply of its own: a reply Qt redirects
// itself keeps the first answer's Content-Length at times, which hides a cut body.
void DownloadWorker::sendRequest(const QUrl &url)
{
    m_responseChecked = false;
    m_announcedEnd = -1;
    m_rangeRequested = m_received > 0;
    m_currentUrl = url;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quenrow"));
    // The bytes must arrive as stored: no transparent decompression under a Range.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_rangeRequested)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_received) + '-');
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadWorker::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadWorker::onFinished);
    m_sinceActivity.start();
}

// Decides on the first bytes (or the end) of an answer whether its body is wanted.
bool DownloadWorker::checkResponse(QNetworkReply *reply)
{
    if (m_responseChecked)
        return !m_failure && !m_restartPending;
    m_responseChecked = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 416 && m_rangeRequested && !m_restarted) {
        // The partial file does not fit what the server holds now: start over once.
        m_restartPending = true;
        reply->abort();
        return false;
    }
    if (status >= 300 && status < 400) {
        // The body of a redirect is of no use; the connection is dropped with it.
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = m_currentUrl.resolved(location);
        if (location.isEmpty()) {
            m_failure = WorkerOutcome {WorkerOutcome::Status::failed,
                                       QNetworkReply::NoError,
                                       QStringLiteral("The model hub answered HTTP %1 for %2.")
                                           .arg(status)
                                           .arg(fileName()),
                                       0,
                                       {}};
        } else if (++m_redirects > maxRedirects) {
            m_failure = WorkerOutcome {
                WorkerOutcome::Status::failed,
                QNetworkReply::NoError,
                QStringLiteral("The model hub redirected too many times for %1.").arg(fileName()),
                0,
                {}};
        } else if (ModelHub::allowsRedirect(m_currentUrl, target)) {
            m_redirectTarget = target;
        } else {
            m_refusedRedirect = target;
        }
        if (!reply->isFinished())
            reply->abort();
        return false;
    }
    if (status >= 400) {
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        WorkerOutcome outcome;
        outcome.status = WorkerOutcome::Status::http;
        outcome.description = QStringLiteral("The model hub answered HTTP %1%2 for %3.")
                                  .arg(status)
                                  .arg(reason.isEmpty() ? QString() : u' ' + reason)
                                  .arg(fileName());
        // The error body is small; Qt reports the error itself, so no abort here.
        m_failure = outcome;
        return false;
    }
    if (status == 206) {
        static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-"));
        const auto match = pattern.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
        if (!m_rangeRequested || !match.hasMatch()
            || match.captured(1).toLongLong() != m_received) {
            // A part we did not ask for: the partial file cannot be trusted any more.
            m_file.resize(0);
            m_received = 0;
            m_hash.reset();
            m_failure = WorkerOutcome {
                WorkerOutcome::Status::failed,
                QNetworkReply::NoError,
                QStringLiteral("The model hub sent an unexpected part of %1.").arg(fileName()),
                0,
                {}};
            reply->abort();
            return false;
        }
    } else if (m_received > 0) {
        // The server ignored the Range request and sends the whole file: start over.
        qCInfo(lcModelDownload) << "Server ignored the range request for" << fileName()
                                << "- starting over";
        m_file.resize(0);
        m_file.seek(0);
        m_hash.reset();
        m_received = 0;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    m_announcedEnd = length.isValid() ? m_received + length.toLongLong() : -1;
    if (m_request.maximumSize && m_announcedEnd > *m_request.maximumSize) {
        failTooLarge(reply);
        return false;
    }
    if (m_request.expectedSize)
        m_total = *m_request.expectedSize;
    else if (length.isValid())
        m_total = m_received + length.toLongLong();
    return true;
}

void DownloadWorker::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    readBody(m_reply);
}

void DownloadWorker::readBody(QNetworkReply *reply)
{
    if (!checkResponse(reply))
        return;
    if (m_buffer.size() < chunkSize)
        m_buffer.resize(chunkSize);
    while (reply->bytesAvailable() > 0) {
        const qint64 length = reply->read(m_buffer.data(), chunkSize);
        if (length <= 0)
            break;
        if (m_request.maximumSize && m_received + length > *m_request.maximumSize) {
            failTooLarge(reply);
            return;
        }
        const QByteArrayView data(m_buffer.constData(), length);
        if (m_file.write(data.data(), length) != length) {
            m_failure = WorkerOutcome {
                WorkerOutcome::Status::failed,
                QNetworkReply::NoError,
                QStringLiteral("Could not write %1: %2").arg(m_partPath, m_file.errorString()),
                0,
                {}};
            reply->abort();
            return;
        }
        m_hash.addData(data);
        m_received += length;
    }
    reportProgress(false);
    if (m_sinceActivity.elapsed() >= activityIntervalMs) {
        m_sinceActivity.restart();
        m_activity();
    }
}

void DownloadWorker::reportProgress(bool force)
{
    // About 200 reports over a whole file, however large.
    const qint64 step = std::max<qint64>(m_total > 0 ? m_total / 200 : 0, chunkSize);
    if (!force && m_lastReported >= 0 && m_received - m_lastReported < step)
        return;
    m_lastReported = m_received;
    m_progress(m_received, m_total);
}

void DownloadWorker::onFinished()
{
    if (m_done || !m_reply)
        return;
    // Read through this pointer from here on: m_reply is cleared so that a late
    // signal of the old reply finds nothing to act on.
    QNetworkReply *reply = m_reply;
    reply->deleteLater();
    m_reply = nullptr;
    if (m_restartPending && !stopRequested) {
        m_restartPending = false;
        restartFromZero();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        checkResponse(reply); // a redirect without a body was not looked at yet
    if (!m_redirectTarget.isEmpty() && !m_failure && !stopRequested) {
        sendRequest(std::exchange(m_redirectTarget, QUrl()));
        return;
    }
    if (m_failure) {
        closePart();
        finish(*m_failure);
        return;
    }
    m_file.flush();
    if (!m_refusedRedirect.isEmpty()) {
        fail(WorkerOutcome::Status::redirectRefused,
             QStringLiteral("Refused to follow the model hub's redirect for %1 to %2.")
                 .arg(fileName(), m_refusedRedirect.toDisplayString(QUrl::RemoveQuery)));
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        fail(WorkerOutcome::Status::aborted, QStringLiteral("Download stopped."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError && status < 400) {
        if (m_received > 0 && reply->error() == QNetworkReply::RemoteHostClosedError) {
            closePart();
            finish(connectionClosedEarly());
            return;
        }
        WorkerOutcome outcome;
        outcome.status = WorkerOutcome::Status::network;
        outcome.networkError = reply->error();
        outcome.description = reply->errorString();
        closePart();
        finish(outcome);
        return;
    }
    if (!checkResponse(reply)) {
        closePart();
        finish(m_failure.value_or(
            WorkerOutcome {WorkerOutcome::Status::failed,
                           QNetworkReply::NoError,
                           QStringLiteral("Download of %1 failed.").arg(fileName()),
                           0,
                           {}}));
        return;
    }
    readBody(reply);
    if (m_failure) {
        closePart();
        finish(*m_failure);
        return;
    }
    complete();
}

// Past the limit nothing more is written, and what arrived is of no use to resume.
void DownloadWorker::failTooLarge(QNetworkReply *reply)
{
    m_file.resize(0);
    m_received = 0;
    m_hash.reset();
    m_failure = WorkerOutcome {WorkerOutcome::Status::failed,
                               QNetworkReply::NoError,
                               QStringLiteral("The model hub sent more than %1 for %2.")
                                   .arg(QLocale::c().formattedDataSize(*m_request.maximumSize, 1,
                                                                       QLocale::DataSizeSIFormat),
                                        fileName()),
                               0,
                               {}};
    reply->abort();
}

// A cut connection is not a missing one: what arrived stays for the next attempt.
WorkerOutcome DownloadWorker::connectionClosedEarly() const
{
    WorkerOutcome outcome;
    outcome.status = WorkerOutcome::Status::failed;
    outcome.description = m_announcedEnd > 0
        ? QStringLiteral("The connection closed before %1 was complete (%2 of %3 bytes).")
              .arg(fileName())
              .arg(m_received)
              .arg(m_announcedEnd)
        : QStringLiteral("The connection closed before %1 was complete (%2 bytes arrived).")
              .arg(fileName())
              .arg(m_received);
    return outcome;
}

void DownloadWorker::restartFromZero()
{
    m_restarted = true;
    m_file.resize(0);
    m_file.seek(0);
    m_hash.reset();
    m_received = 0;
    m_redirects = 0;
    sendRequest(m_request.url);
}

void DownloadWorker::complete()
{
    reportProgress(true);
    m_file.flush();
    m_file.close();
    const QString part = m_partPath;
    const qint64 expected = m_announcedEnd;
    if (expected > 0 && m_received < expected) {
        // The transport sometimes reports a connection cut mid-body as a normal end.
        closePart();
        finish(connectionClosedEarly());
        return;
    }
    if (m_received == 0) {
        closePart();
        fail(WorkerOutcome::Status::failed,
             QStringLiteral("The model hub sent an empty file for %1.").arg(fileName()));
        return;
    }
    if (m_request.expectedSize && m_received != *m_request.expectedSize) {
        QFile::remove(part);
        fail(WorkerOutcome::Status::failed,
             QStringLiteral("%1 has the wrong size (%2 bytes instead of %3); the download was "
                            "deleted.")
                 .arg(fileName())
                 .arg(m_received)
                 .arg(*m_request.expectedSize));
        return;
    }
    const QByteArray digest = m_hash.hexResult();
    qCInfo(lcModelDownload).noquote() << fileName() << "arrived:" << m_received << "bytes, SHA-256"
                                      << QString::fromLatin1(digest);
    if (!m_request.expectedSha256.isEmpty() && digest != m_request.expectedSha256.toLower()) {
        QFile::remove(part);
        fail(WorkerOutcome::Status::failed,
             QStringLiteral("%1 does not match its SHA-256 checksum; the download was deleted.")
                 .arg(fileName()));
        return;
    }
    // rename replaces whatever lies at the target, a planted link included, itself.
    if (::rename(QFile::encodeName(part).constData(),
                 QFile::encodeName(m_request.targetPath).constData())
        != 0) {
        fail(WorkerOutcome::Status::failed,
             QStringLiteral("Could not move %1 into place.").arg(fileName()));
        return;
    }
    WorkerOutcome outcome;
    outcome.size = m_received;
    outcome.sha256 = digest;
    finish(outcome);
}

// Keeps what arrived for the next attempt to resume; an empty file is of no use.
void DownloadWorker::closePart()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_received == 0 && !m_partPath.isEmpty())
        QFile::remove(m_partPath);
}

void DownloadWorker::fail(WorkerOutcome::Status status, const QString &description)
{
    if (m_file.isOpen())
        closePart();
    WorkerOutcome outcome;
    outcome.status = status;
    outcome.description = description;
    finish(outcome);
}

void DownloadWorker::finish(WorkerOutcome outcome)
{
    if (m_done)
        return;
    m_done = true;
    m_finished(std::move(outcome));
}

void DownloadWorker::abort()
{
    stopRequested = true;
    if (m_reply)
        m_reply->abort();
}

// The main thread's end of a download: the no-data timer and the finished signal.
class DownloadWatch : public QObject
{
    Q_OBJECT

public:
    WorkerOutcome outcome;

Q_SIGNALS:
    void finished();
};

namespace {

bool isNetworkUnavailable(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

} // namespace

QCoro::Task<Result<FileDownload::Outcome, SpeechEngineError>>
FileDownload::run(Request request, Clock &clock, std::shared_ptr<CancelToken> cancel,
                  ByteProgress progress)
{
    using Kind = SpeechEngineError::Kind;
    const QString fileName = QFileInfo(request.targetPath).fileName();
    if (cancel->isCancelled())
        co_return Failure {
            SpeechEngineError {Kind::cancelled, QStringLiteral("Download cancelled.")}};

    bool timedOut = false;
    auto timer = clock.createTimer();
    DownloadWatch watch;
    auto *watchPointer = &watch;

    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("ModelDownload"));
    auto *worker = new DownloadWorker(
        request, std::move(progress),
        [watchPointer, timerPointer = timer.get()] {
            QMetaObject::invokeMethod(
                watchPointer, handedOver([timerPointer] { timerPointer->start(noDataTimeout); }),
                Qt::QueuedConnection);
        },
        [watchPointer](WorkerOutcome outcome) {
            QMetaObject::invokeMethod(watchPointer,
                                      handedOver([watchPointer, outcome = std::move(outcome)] {
                                          watchPointer->outcome = outcome;
                                          Q_EMIT watchPointer->finished();
                                      }),
                                      Qt::QueuedConnection);
        });
    worker->moveToThread(thread.get());
    QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);

    auto stop = [worker] {
        worker->stopRequested = true;
        QMetaObject::invokeMethod(worker, handedOver([worker] { worker->abort(); }),
                                  Qt::QueuedConnection);
    };
    timer->setCallback([&timedOut, stop] {
        timedOut = true;
        stop();
    });
    timer->start(noDataTimeout);
    const int cancelId = cancel->onCancel(stop);

    thread->start();
    QMetaObject::invokeMethod(worker, handedOver([worker] { worker->start(); }),
                              Qt::QueuedConnection);
    co_await qCoro(&watch, &DownloadWatch::finished);
    cancel->removeCallback(cancelId);
    timer->stop();
    thread->quit();
    thread->wait();

    const WorkerOutcome &outcome = watch.outcome;
    if (cancel->isCancelled())
        co_return Failure {
            SpeechEngineError {Kind::cancelled, QStringLiteral("Download cancelled.")}};
    if (timedOut) {
        co_return Failure {SpeechEngineError {
            Kind::underlying,
            QStringLiteral("The download of %1 timed out: no data arrived for %2 seconds.")
                .arg(fileName)
                .arg(noDataTimeout.count())}};
    }
    switch (outcome.status) {
    case WorkerOutcome::Status::ok:
        co_return Outcome {outcome.size, outcome.sha256};
    case WorkerOutcome::Status::network:
        if (isNetworkUnavailable(outcome.networkError))
            co_return Failure {SpeechEngineError {Kind::networkUnavailable, outcome.description}};
        co_return Failure {SpeechEngineError {
            Kind::underlying,
            QStringLiteral("The download of %1 failed: %2").arg(fileName, outcome.description)}};
    default:
        co_return Failure {SpeechEngineError {Kind::underlying, outcome.description}};
    }
}

} // namespace quenrow

#include "FileDownload.moc"
