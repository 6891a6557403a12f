/*
 * Drives FileDownload::run against a TestModelHub whose behaviour each case picks, then checks the
 * result, the files left on disk and, in hubAnswers, the requests the hub logged. Data collects
 * under FileDownload::partPath(target) and ends up at the target: success leaves only the target,
 * a refused answer leaves neither, and a cut or a cancel leaves the part for a later resume. The
 * usual order is to serve the content, set the behaviour, start the hub, build the address from
 * its baseURL and wait for the task. Time comes from a ManualClock that moves only when a test
 * advances it. The last two tests check ModelHub's address and redirect rules without a server.
 */
#include "PlantedFile.h"
#include "TaskResult.h"
#include "TestModelHub.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/FileDownload.h"
#include "platform/speech/ModelHub.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace quenrow;
using namespace quenrow::test;
using Behaviour = TestModelHub::Behaviour;
using Kind = SpeechEngineError::Kind;

// The data tables store column values by metatype, so both enums have to be known to QMetaType
// before addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(Behaviour)
Q_DECLARE_METATYPE(Kind)

namespace {

// With the hub's base in front this gives /nvidia/tiny/resolve/main/tiny.nemo, the path hubAnswers
// expects in the log. The last two fields stay empty, since each test puts the size and digest it
// expects into its own request.
const ModelFile hubFile {QStringLiteral("nvidia/tiny"),
                         QStringLiteral("main"),
                         QStringLiteral("tiny.nemo"),
                         std::nullopt,
                         {}};

// The same seed gives the same bytes on every run, so a failure can be repeated. The size has to
// be a multiple of 4: the generator fills whole 32-bit words, and a remainder of one to three
// bytes would stay uninitialized. 307200 bytes make 76800 words, and the 122880 bytes of a 40 %
// part make 30720.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Lower-case hex, the form in which the download reports its own digest. It is worked out by Qt's
// hash from the bytes in memory, so the expected value does not depend on the result under test.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as empty, so comparing it with expected content fails the
// test with a plain mismatch.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY needs a function that returns void, so nothing is handed back here. The file is flushed
// and closed when the function ends, before the download under test looks at it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

using DownloadResult = Result<FileDownload::Outcome, SpeechEngineError>;

} // namespace

// Qt Test runs a slot once for each row that its namesake ending in _data adds. The download tests
// build a new hub, folder and clock for each run, so no row sees files or log entries of another.
class FileDownloadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hubAnswers_data();
    void hubAnswers();
    void unreachableHub_data();
    void unreachableHub();
    void hubFaults_data();
    void hubFaults();
    void plantedPartIsReplacedNotFollowed_data();
    void plantedPartIsReplacedNotFollowed();
    void silentServerTimesOutInVirtualTime();
    void cancelEndsAsCancelled();
    void hubAddresses_data();
    void hubAddresses();
    void redirectPolicy_data();
    void redirectPolicy();

private:
    // 307200 bytes. Other numbers hang on this size: a 40 % cut falls at byte 122880, and the
    // limit of twice the size is the "614.4 kB" spelled out in hubFaults_data, so changing it
    // means changing those texts too.
    const QByteArray m_content = randomBytes(300 * 1024, 7);
};

void FileDownloadTest::hubAnswers_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QByteArray>("partial"); // a ".part" already on disk
    QTest::addColumn<qint64>("expectedSize"); // -1: not checked
    QTest::addColumn<QByteArray>("expectedSha256"); // empty: not checked
    QTest::addColumn<QString>("failure"); // empty: the file arrives
    QTest::addColumn<QString>("rangeLogged");

    // Each row combines what the hub serves, what is already on disk and what the request expects.
    // The digest is that of the true content, so a row that serves other bytes has to fail on it.
    const QByteArray content = m_content;
    const qint64 size = content.size();
    const QByteArray digest = sha256(content);
    const QByteArray first40 = content.left(size * 4 / 10);
    // One bit differs, in the middle byte (153600), while the length stays the same: the size
    // check cannot notice it, only the digest can.
    QByteArray flipped = content;
    flipped[size / 2] = char(flipped[size / 2] ^ 0x01);

    QTest::newRow("fresh download through the redirect")
        << Behaviour::normal << content << QByteArray() << size << digest << ""
        << "";
    QTest::newRow("size and digest unchecked")
        << Behaviour::normal << content << QByteArray() << qint64(-1) << QByteArray() << ""
        << "";
    // The part holds the first 122880 bytes, so the next byte wanted is number 122880 and the
    // header reads "bytes=122880-".
    QTest::newRow("partial file resumed with Range")
        << Behaviour::normal << content << first40 << size << digest << ""
        << QStringLiteral("bytes=%1-").arg(first40.size());
    // The part on disk is filled from another seed and so does not belong to this content.
    // Appending to it, or keeping it when the hub answers with the whole file, would give a wrong
    // size or digest; only a fresh start passes.
    QTest::newRow("server ignoring Range starts over")
        << Behaviour::ignoreRange << content << randomBytes(first40.size(), 9) << size << digest
        << "" << QStringLiteral("bytes=%1-").arg(first40.size());
    QTest::newRow("part starting at another byte")
        << Behaviour::shiftedRange << content << first40 << size << digest
        << "The model hub sent an unexpected part of tiny.nemo."
        << QStringLiteral("bytes=%1-").arg(first40.size());
    // The hub would answer 404 to any request, so success shows that the part alone was checked
    // and moved into place.
    QTest::newRow("complete partial file needs no request")
        << Behaviour::notFound << content << content << size << digest << ""
        << "";
    QTest::newRow("one flipped byte fails the digest")
        << Behaviour::normal << flipped << QByteArray() << size << digest
        << "tiny.nemo does not match its SHA-256"
        << "";
    // The hub sends all 307200 bytes but the request expects 307201. The digest is left unchecked
    // so that the size alone decides.
    QTest::newRow("wrong size") << Behaviour::normal << content << QByteArray() << size + 1
                                << QByteArray() << "tiny.nemo has the wrong size"
                                << "";
    QTest::newRow("missing on the hub")
        << Behaviour::notFound << content << QByteArray() << size << digest << "HTTP 404"
        << "";
}

void FileDownloadTest::hubAnswers()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QByteArray, served);
    QFETCH(QByteArray, partial);
    QFETCH(qint64, expectedSize);
    QFETCH(QByteArray, expectedSha256);
    QFETCH(QString, failure);
    QFETCH(QString, rangeLogged);

    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, served);
    hub.setBehaviour(behaviour);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(hubFile.fileName);
    // An empty column means no part file at all, not a part of length zero.
    if (!partial.isEmpty())
        writeFile(FileDownload::partPath(target), partial);

    ManualClock clock;
    FileDownload::Request request {
        ModelHub::fileURL(QUrl(hub.baseURL()), hubFile), target,
        expectedSize < 0 ? std::nullopt : std::optional<qint64>(expectedSize), expectedSha256};
    // Starts at -1, which no byte count can be. On success it has to end at the full size, even in
    // the row where the finished part needs no request and nothing is received.
    qint64 lastReported = -1;
    const DownloadResult result = waitForResult(
        FileDownload::run(request, clock, CancelToken::create(),
                          [&lastReported](qint64 received, qint64) { lastReported = received; }));

    if (failure.isEmpty()) {
        QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().description));
        // Compared with the true content and not with what the hub served, so a resumed file must
        // be joined without a gap or an overlap.
        QCOMPARE(readFile(target), m_content);
        QCOMPARE(result->sha256, sha256(m_content));
        QCOMPARE(result->size, qint64(m_content.size()));
        QCOMPARE(lastReported, qint64(m_content.size()));
        QVERIFY(!QFile::exists(FileDownload::partPath(target)));
    } else {
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Kind::underlying);
        QVERIFY2(result.error().description.contains(failure),
                 qPrintable(result.error().description));
        // A rejected download removes its part as well. If it stayed, the next attempt would
        // resume from bytes already known to be wrong and fail again.
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(FileDownload::partPath(target)));
    }
    QStringList log = hub.log();
    // Qt may send a request again on a fresh connection when a kept-alive one closes.
    log.removeDuplicates();
    // The Range header is looked for on the /store address, the one the hub redirects to, because
    // that is where the content is served.
    if (!rangeLogged.isEmpty()) {
        QVERIFY2(log.contains(QStringLiteral("GET /store/tiny.nemo Range: ") + rangeLogged),
                 qPrintable(log.join(u'\n')));
    } else if (behaviour == Behaviour::normal) {
        // A normal download without a part makes exactly these two requests in this order, the
        // second without a Range. Rows that fail only after the transfer, such as the flipped
        // byte, are held to it too.
        QVERIFY2(log
                     == QStringList({QStringLiteral("GET /nvidia/tiny/resolve/main/tiny.nemo"),
                                     QStringLiteral("GET /store/tiny.nemo")}),
                 qPrintable(log.join(u'\n')));
    }
}

void FileDownloadTest::unreachableHub_data()
{
    // An empty base stands for the running hub; the other rows point elsewhere and never reach it.
    QTest::addColumn<QString>("base");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("keepsPartial");

    // The .invalid domain is reserved and never resolves, so this row gives a failed name lookup
    // on any machine. It is the one row reported as a missing network; a refused connection did
    // reach a host and counts as an underlying error.
    QTest::newRow("name that does not resolve")
        << "http://hub.invalid" << Kind::networkUnavailable << false;
    QTest::newRow("connection refused") << "http://127.0.0.1:1" << Kind::underlying << false;
    // A cut is no missing connection: the user is told what happened, not to connect.
    QTest::newRow("connection closed at 40 %") << "" << Kind::underlying << true;
}

// The hub closes every answer at 40 %, but only the row without a base of its own talks to it. The
// expected size is given and the digest is not, so the cut itself has to be noticed.
void FileDownloadTest::unreachableHub()
{
    QFETCH(QString, base);
    QFETCH(Kind, kind);
    QFETCH(bool, keepsPartial);

    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, m_content);
    hub.setBehaviour(Behaviour::closeAt40Percent);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(hubFile.fileName);
    ManualClock clock;
    const QUrl url = ModelHub::fileURL(QUrl(base.isEmpty() ? hub.baseURL() : base), hubFile);
    const DownloadResult result = waitForResult(FileDownload::run(
        {url, target, m_content.size(), {}}, clock, CancelToken::create(), [](qint64, qint64) {}));

    QVERIFY(!result.ok());
    QVERIFY2(result.error().kind == kind, qPrintable(result.error().description));
    QVERIFY(!result.error().description.isEmpty());
    QVERIFY(!QFile::exists(target));
    if (keepsPartial)
        QVERIFY2(result.error().description.contains(
                     QStringLiteral("The connection closed before tiny.nemo was complete")),
                 qPrintable(result.error().description));
    // Unlike a rejected answer, a cut leaves good bytes behind: the part must hold exactly the
    // first 122880, the point a resume would ask to continue from.
    if (keepsPartial)
        QCOMPARE(readFile(FileDownload::partPath(target)),
                 m_content.left(m_content.size() * 4 / 10));
}

// All these faults come from a hub that does answer, so hubFaults expects the underlying kind for
// each and only the text differs.
void FileDownloadTest::hubFaults_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QString>("failure");

    QTest::newRow("empty 404") << Behaviour::emptyNotFound << "The model hub answered HTTP 404";
    QTest::newRow("empty 200") << Behaviour::emptyOk
                               << "The model hub sent an empty file for tiny.nemo.";
    QTest::newRow("redirect loop")
        << Behaviour::redirectLoop << "The model hub redirected too many times";
    QTest::newRow("redirect to file:")
        << Behaviour::redirectToFile
        << "Refused to follow the model hub's redirect for tiny.nemo to file:///etc/passwd.";
    QTest::newRow("endless body past the limit")
        << Behaviour::endless << "The model hub sent more than 614.4 kB for tiny.nemo.";
    QTest::newRow("announced length past the limit")
        << Behaviour::announcesTooMuch << "The model hub sent more than 614.4 kB for tiny.nemo.";
}

// The request names no size or digest, so nothing but the checks on the answer itself and the byte
// limit can stop these downloads.
void FileDownloadTest::hubFaults()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, failure);

    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, m_content);
    hub.setBehaviour(behaviour);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(hubFile.fileName);
    // 2 × 307200 = 614400 bytes: room for the real file, yet soon reached by an endless body.
    const qint64 limit = 2 * m_content.size();
    qint64 largestPart = 0;
    ManualClock clock;
    FileDownload::Request request {
        ModelHub::fileURL(QUrl(hub.baseURL()), hubFile), target, std::nullopt, {}, limit};
    // The part's size on disk is sampled at each progress report, which shows that the limit holds
    // during the transfer and not just in the final error. A part that does not exist counts as 0.
    const DownloadResult result =
        waitForResult(FileDownload::run(request, clock, CancelToken::create(), [&](qint64, qint64) {
            largestPart = std::max(largestPart, QFileInfo(FileDownload::partPath(target)).size());
        }));

    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind, Kind::underlying);
    QVERIFY2(result.error().description.startsWith(failure),
             qPrintable(result.error().description));
    QVERIFY(largestPart <= limit);
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(FileDownload::partPath(target)));
}

void FileDownloadTest::plantedPartIsReplacedNotFollowed_data()
{
    PlantedFile::addRows();
}

// Something already sits at the part path when the download begins. The content kept outside must
// come through unchanged, which it would not if the download wrote through a link to it.
void FileDownloadTest::plantedPartIsReplacedNotFollowed()
{
    QFETCH(PlantedFile::Kind, kind);
    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, m_content);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(hubFile.fileName);
    const PlantedFile planted(kind, FileDownload::partPath(target));
    QVERIFY(planted.ok());
    ManualClock clock;
    const DownloadResult result =
        waitForResult(FileDownload::run({ModelHub::fileURL(QUrl(hub.baseURL()), hubFile), target,
                                         m_content.size(), sha256(m_content)},
                                        clock, CancelToken::create(), [](qint64, qint64) {}));

    QCOMPARE(planted.outsideContent(), PlantedFile::outsideBytes());
    if (kind == PlantedFile::Kind::folder) {
        // A folder is not ours to remove: the download says where it is stuck.
        QVERIFY(!result.ok());
        QVERIFY2(result.error().description.contains(FileDownload::partPath(target)),
                 qPrintable(result.error().description));
        return;
    }
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().description));
    QCOMPARE(readFile(target), m_content);
    // Reading the target follows links, so the right content alone would not show that a link had
    // been moved into place.
    QVERIFY(!QFileInfo(target).isSymLink());
}

// The hub sends headers and then nothing. Moving the manual clock by the whole timeout ends the
// download without waiting that long.
void FileDownloadTest::silentServerTimesOutInVirtualTime()
{
    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, m_content);
    hub.setBehaviour(Behaviour::stallAfterHeaders);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    ManualClock clock;
    auto task = FileDownload::run({ModelHub::fileURL(QUrl(hub.baseURL()), hubFile),
                                   dir.filePath(hubFile.fileName),
                                   std::nullopt,
                                   {}},
                                  clock, CancelToken::create(), [](qint64, qint64) {});
    // The clock may move only once the hub has begun its answer; advanced earlier, the time would
    // pass before the silence this test is about.
    QTRY_COMPARE(hub.bodiesStarted(), 1);
    clock.advance(FileDownload::noDataTimeout);
    const DownloadResult result = waitForResult(std::move(task));

    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind, Kind::underlying);
    QVERIFY2(result.error().description.contains(u"timed out"),
             qPrintable(result.error().description));
}

void FileDownloadTest::cancelEndsAsCancelled()
{
    TestModelHub hub;
    hub.serve(hubFile.repository, hubFile.fileName, m_content);
    hub.setBehaviour(Behaviour::slow);
    QVERIFY(hub.start());
    QTemporaryDir dir;
    const QString target = dir.filePath(hubFile.fileName);
    ManualClock clock;
    const auto token = CancelToken::create();
    // Atomic, so the callback may store the count from whatever thread it runs on. It is declared
    // before the task, like the hub and the clock, and so outlives it.
    std::atomic<qint64> received {0};
    auto task = FileDownload::run(
        {ModelHub::fileURL(QUrl(hub.baseURL()), hubFile), target, std::nullopt, {}}, clock, token,
        [&received](qint64 bytes, qint64) { received = bytes; });
    // Waiting for the first bytes makes sure there is a part to keep, and the slow hub leaves the
    // download unfinished when the cancel comes.
    QTRY_VERIFY(received > 0);
    token->cancel();
    const DownloadResult result = waitForResult(std::move(task));

    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind, Kind::cancelled);
    QVERIFY(!QFile::exists(target));
    // What arrived stays for the next attempt to resume.
    QVERIFY(QFile::exists(FileDownload::partPath(target)));
}

// Only a web address given as text replaces the official hub. The mirror row also shows that a
// trailing slash is not doubled and that the host name comes without its port.
void FileDownloadTest::hubAddresses_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("fileURL");
    QTest::addColumn<QString>("host");

    const QString official =
        QStringLiteral("https://huggingface.co/nvidia/tiny/resolve/main/tiny.nemo");
    QTest::newRow("unset") << QVariant() << official << "huggingface.co";
    QTest::newRow("mirror with a path and a slash")
        << QVariant(QStringLiteral("http://mirror.example:8080/hf/"))
        << "http://mirror.example:8080/hf/nvidia/tiny/resolve/main/tiny.nemo"
        << "mirror.example";
    QTest::newRow("not a web address")
        << QVariant(QStringLiteral("file:///tmp")) << official << "huggingface.co";
    QTest::newRow("not a text") << QVariant(42) << official << "huggingface.co";
}

void FileDownloadTest::hubAddresses()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, fileURL);
    QFETCH(QString, host);

    QTemporaryDir dir;
    // The defaults live in a file inside the temporary folder, so the user's own settings are
    // neither read nor changed.
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setValue(ModelHub::baseURLKey, setting);
    QCOMPARE(ModelHub::fileURL(ModelHub::baseURL(defaults), hubFile).toString(), fileURL);
    QCOMPARE(ModelHub::hostName(defaults), host);
}

// A redirect may keep the scheme or go up from http to https. Going down to http would give up the
// encryption the first address had, and schemes other than these two are refused.
void FileDownloadTest::redirectPolicy_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https to https") << "https://hub/a"
                                    << "https://cdn/b" << true;
    QTest::newRow("http to https") << "http://hub/a"
                                   << "https://cdn/b" << true;
    QTest::newRow("http to http") << "http://hub/a"
                                  << "http://cdn/b" << true;
    QTest::newRow("https to http") << "https://hub/a"
                                   << "http://cdn/b" << false;
    QTest::newRow("to another scheme") << "https://hub/a"
                                       << "ftp://cdn/b" << false;
}

void FileDownloadTest::redirectPolicy()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(ModelHub::allowsRedirect(QUrl(from), QUrl(to)), allowed);
}

// Downloads and the QTRY macros need an event loop but no window, so a core application is enough.
// The .moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FileDownloadTest)
#include "tst_FileDownload.moc"
