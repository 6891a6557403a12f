/*
 * Builds model archives in memory, byte by byte, and feeds them and a fixture file to the readers.
 * The layers nest: a tar holds a YAML text and a checkpoint, the checkpoint is a zip, and the
 * pickle in the zip describes tensors over raw storage entries. The helpers follow that order,
 * from Pickle through zip and tarMember to nemoWith, and openBytes hands the result to
 * NemoArchive. Some tests call TarArchive or PickleReader directly, and the corruption test loads
 * a temporary file through SpeechModel. Damage is checked by error code and by a piece of the
 * message.
 */
#include "TestPaths.h"
#include "speech/NemoArchive.h"
#include "speech/PickleReader.h"
#include "speech/SpeechModel.h"
#include "speech/TarArchive.h"
#include "speech/ZipArchive.h"

#include <QFile>
#include <QTest>

#include <random>

using namespace quenrow::speech;

namespace {

QByteArray readFixture()
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Nothing is copied: the span points into the array's own storage, so it is valid only while that
// array lives and isn't modified.
std::span<const std::byte> bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const std::byte *>(data.constData()), std::size_t(data.size())};
}

SpeechResult<NemoArchive> openBytes(const QByteArray &data)
{
    return NemoArchive::fromFile(MappedFile::fromBytes(bytesOf(data)));
}

// Overwrites bytes that must already exist, lowest first: 0x7ffffff0 with width 4 becomes f0 ff ff
// 7f.
void putLe(QByteArray &data, qsizetype at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xff);
}

QByteArray le(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    putLe(bytes, 0, value, width);
    return bytes;
}

// Pickle opcodes, written by hand so each test shows exactly what the file holds.
struct Pickle
{
    // Each stream opens with the PROTO opcode and version 2. The methods append to it and return
    // the object, so a chain of calls reads in stream order.
    QByteArray bytes = QByteArray("\x80\x02", 2);

    Pickle &op(char code)
    {
        bytes += code;
        return *this;
    }
    Pickle &global(const char *module, const char *name)
    {
        bytes += 'c' + QByteArray(module) + '\n' + QByteArray(name) + '\n';
        return *this;
    }
    // The length in front of the text counts bytes, not characters, and takes four bytes, low byte
    // first.
    Pickle &text(const QByteArray &value)
    {
        bytes += 'X' + le(value.size(), 4) + value;
        return *this;
    }
    Pickle &integer(int value)
    {
        bytes += 'J' + le(quint32(value), 4);
        return *this;
    }
    // key -> float tensor of a 2-d shape over storage "0" holding storageElements.
    Pickle &tensor(const QByteArray &key, int rows, int cols, int storageElements, int offset = 0)
    {
        text(key);
        // This mark opens the argument tuple of the rebuild call, which the last 't' closes and
        // the last 'R' applies. The second mark opens the inner tuple that 'Q' takes as a
        // persistent id, naming the storage type, its key "0", the device and the element count.
        global("torch._utils", "_rebuild_tensor_v2").op('(');
        op('(').text("storage").global("torch", "FloatStorage").text("0").text("cpu");
        integer(storageElements).op('t').op('Q');
        // 0x86 packs the top two values into a tuple, first the shape and then the strides, which
        // count elements: 2 rows of 3 give (2, 3) and (3, 1).
        integer(offset).integer(rows).integer(cols).op('\x86').integer(cols).integer(1).op('\x86');
        // The last two arguments are False for requires_grad and an empty OrderedDict for the
        // backward hooks.
        op('\x89').global("collections", "OrderedDict").op(')').op('R');
        return op('t').op('R');
    }
    // Calls OrderedDict with an empty tuple, then leaves a mark on the stack so that 'u' stores
    // the key and tensor pushed above it. The 2 by 3 tensor needs offset + 6 elements, so
    // storageElements of 6 fits offset 0 exactly and is one short for offset 1.
    static Pickle stateDict(int storageElements, int offset = 0)
    {
        Pickle pickle;
        pickle.global("collections", "OrderedDict").op(')').op('R').op('(');
        pickle.tensor("w", 2, 3, storageElements, offset).op('u').op('.');
        return pickle;
    }
};

// A stored zip, optionally with ZIP64 end records, as torch writes its checkpoints.
QByteArray zip(const QList<std::pair<QByteArray, QByteArray>> &entries, bool zip64 = false)
{
    QByteArray out, directory;
    for (const auto &[name, data] : entries) {
        // Taken before the local header is written, because the directory entry has to point back
        // at it. Offsets count from the start of this zip, not of the tar around it.
        const qsizetype local = out.size();
        // Flag bit 3 of 0x0808 says that the sizes aren't in the local header, and they are indeed
        // 0 here. A reader has to take them from the central directory, where they are real.
        out += le(0x04034b50, 4) + le(20, 2) + le(0x0808, 2) + le(0, 2) + le(0, 4) + le(0, 4)
            + le(0, 4) + le(0, 4) + le(name.size(), 2) + le(0, 2) + name + data;
        directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0x0808, 2) + le(0, 2) + le(0, 4)
            + le(0, 4) + le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2)
            + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(quint64(local), 4) + name;
    }
    const qsizetype directoryOffset = out.size();
    out += directory;
    if (zip64) {
        const qsizetype record = out.size();
        // The 44 is the record's size without its first 12 bytes, the signature and this size
        // field: 56 - 12.
        out += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4)
            + le(entries.size(), 8) + le(entries.size(), 8) + le(directory.size(), 8)
            + le(directoryOffset, 8);
        // The locator stands between the two end records and gives the offset of the ZIP64 one.
        out += le(0x07064b50, 4) + le(0, 4) + le(record, 8) + le(1, 4);
        // The ordinary end record has all bits set in its counts, size and offset, which tells a
        // reader to use the ZIP64 values instead.
        out += le(0x06054b50, 4) + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4)
            + le(0xffffffff, 4) + le(0, 2);
    } else {
        out += le(0x06054b50, 4) + le(0, 4) + le(entries.size(), 2) + le(entries.size(), 2)
            + le(directory.size(), 4) + le(directoryOffset, 4) + le(0, 2);
    }
    return out;
}

QByteArray tarHeader(const QByteArray &name, quint64 size, char type)
{
    QByteArray header(512, '\0');
    // The name field holds 100 bytes and the rest is cut off, so a longer name needs an extension
    // member in front.
    header.replace(0, qMin<qsizetype>(name.size(), 100), name.left(100));
    header.replace(100, 7, "0000644");
    // Sizes are octal text with leading zeros: 5 becomes 00000000005.
    header.replace(124, 11, QByteArray::number(size, 8).rightJustified(11, '0'));
    header[156] = type;
    header.replace(257, 6, QByteArray("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is defined with its own field read as eight spaces, so they must be in place
    // before the bytes are summed. Six octal digits and a NUL then replace seven of them and leave
    // the last space.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : header)
        sum += static_cast<unsigned char>(c);
    header.replace(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header;
}

QByteArray tarMember(const QByteArray &name, const QByteArray &data, char type = '0')
{
    QByteArray padded = data;
    // Data is filled up to whole 512-byte blocks, while the header keeps the real size. The outer
    // remainder stops an exact multiple from gaining a block: 5 bytes get 507 zeros, 512 get none.
    padded.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    return tarHeader(name, data.size(), type) + padded;
}

// Two blocks of zeros mark the end of a tar.
QByteArray tarEnd()
{
    return QByteArray(1024, '\0');
}

QByteArray nemoWith(const QByteArray &pickle, const QByteArray &storage, bool zip64 = false)
{
    // The entry name data/0 has to match the storage key "0" that Pickle::tensor writes, or the
    // tensor finds no data.
    const auto ckpt =
        zip({{"archive/data.pkl", pickle}, {"archive/data/0", storage}, {"archive/version", "3\n"}},
            zip64);
    return tarMember("./model_config.yaml", "{}\n") + tarMember("./model_weights.ckpt", ckpt)
        + tarEnd();
}

QByteArray floats(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        // Each value shows the position it came from and is exact in binary: the sixth is 5.5.
        const float value = float(i) + 0.5f;
        data.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    return data;
}

} // namespace

class TestNemoReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheTinyModel()
    {
        const auto data = readFixture();
        auto nemo = openBytes(data);
        QVERIFY2(nemo.ok(), nemo.ok() ? "" : nemo.error().description().c_str());
        // Everything a state dict of the model holds, the int64 batch counters included.
        QCOMPARE(nemo->tensors().size(), std::size_t(2 + 12 + 2 * 29 + 9 + 6));
        const auto &fb = nemo->tensors().at("preprocessor.featurizer.fb");
        QCOMPARE(fb.record.shape, (std::vector<std::int64_t> {1, 128, 257}));
        QCOMPARE(fb.fileOffset % 64, 0u); // usable in place from the mapping
        QVERIFY(nemo->configText().find("dw_striding") != std::string::npos);
        QVERIFY(!nemo->artifact("nemo:0123456789abcdef0123456789abcdef_tokenizer.model").empty());
    }

    void readsWhatTorchWrites_data()
    {
        QTest::addColumn<bool>("zip64");
        QTest::newRow("plain end record") << false;
        QTest::newRow("ZIP64 end records") << true;
    }

    void readsWhatTorchWrites()
    {
        QFETCH(bool, zip64);
        auto nemo = openBytes(nemoWith(Pickle::stateDict(6).bytes, floats(6), zip64));
        QVERIFY2(nemo.ok(), nemo.ok() ? "" : nemo.error().description().c_str());
        const auto &tensor = nemo->tensors().at("w");
        QCOMPARE(tensor.record.shape, (std::vector<std::int64_t> {2, 3}));
        QCOMPARE(tensor.record.strides, (std::vector<std::int64_t> {3, 1}));
        QCOMPARE(tensor.record.storageElements, 6u);
        float last;
        // Element 5 is the last of the 2 by 3 tensor, 20 bytes past its start. fileOffset counts
        // from the start of the whole file, so reading 5.5 here means the positions of the
        // checkpoint in the tar and of the storage in the zip were both added. memcpy needs no
        // alignment, which these small archives don't provide.
        std::memcpy(&last, nemo->file()->bytes().data() + tensor.fileOffset + 5 * 4, 4);
        QCOMPARE(last, 5.5f);
    }

    void longTarNames_data()
    {
        QTest::addColumn<QByteArray>("extension");
        // At 168 characters the name is too long for the 100-byte header field.
        const QByteArray longName = "./" + QByteArray(150, 'x') + "_tokenizer.model";
        QTest::newRow("GNU long name") << tarMember("././@LongLink", longName + '\0', 'L');
        const QByteArray record = " path=" + longName + "\n";
        // A pax record starts with its own length in decimal, digits included. Here the rest is
        // 175 bytes, so with three digits it is 178, which still has three digits.
        QByteArray pax = QByteArray::number(record.size() + 3) + record;
        QTest::newRow("pax path") << tarMember("./PaxHeader", pax, 'x');
    }

    void longTarNames()
    {
        QFETCH(QByteArray, extension);
        // The extension applies to the member after it, so "short" must give way to the long name.
        // The extension itself must not be listed, and the leading "./" is expected to be gone.
        const QByteArray archive = extension + tarMember("short", "piece") + tarEnd();
        auto tar = TarArchive::read(bytesOf(archive));
        QVERIFY(tar.ok());
        QCOMPARE(tar->members().size(), std::size_t(1));
        QCOMPARE(QByteArray::fromStdString(tar->members()[0].name),
                 QByteArray(150, 'x') + "_tokenizer.model");
        QCOMPARE(tar->members()[0].size, 5u);
    }

    void largeSizesInBase256()
    {
        // GNU tar writes sizes of 8 GiB and more as big-endian binary after a 0x80 byte.
        QByteArray member = tarMember("big", "12345");
        // Replaces the 12-byte size field and then redoes the checksum over the 512 header bytes,
        // as tarHeader does. With a stale sum the archive would be refused before its size
        // mattered.
        auto setSize = [&member](const QByteArray &field) {
            member.replace(124, 12, field);
            member.replace(148, 8, "        ");
            unsigned sum = 0;
            for (int i = 0; i < 512; ++i)
                sum += static_cast<unsigned char>(member[i]);
            member.replace(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
        };
        setSize(QByteArray("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12));
        auto tar = TarArchive::read(bytesOf(member + tarEnd()));
        QVERIFY(tar.ok());
        QCOMPARE(tar->members().at(0).size, 5u);

        // The 0x01 has eight bytes below it, so the size is 2^64 + 5. Cut to 64 bits it would be
        // 5, which fits the data exactly and would go unnoticed.
        setSize(QByteArray("\x80\0\0\x01\0\0\0\0\0\0\0\x05", 12));
        auto huge = TarArchive::read(bytesOf(member + tarEnd()));
        QVERIFY(!huge.ok()); // 2^64 bytes and more: refused, not wrapped
        QVERIFY(huge.error().description().find("size field") != std::string::npos);
    }

    void damagedFilesAreClearErrors_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const auto fixture = readFixture();

        QTest::newRow("truncated tar")
            << fixture.left(fixture.size() / 2) << int(SpeechErrorCode::ArchiveMalformed)
            << QStringLiteral("truncated");
        QByteArray header = fixture;
        const auto configHeader = header.indexOf("./model_config.yaml");
        // Byte 90 is in the name field but well past the 19-character name, so the name still
        // reads the same and only the checksum is off. XOR with a non-zero value is certain to
        // change the byte.
        header[configHeader + 90] = char(header[configHeader + 90] ^ 0x55);
        QTest::newRow("tar header checksum")
            << header << int(SpeechErrorCode::ArchiveMalformed) << QStringLiteral("checksum");
        // With 604 bytes the data is longer than one tar block, so it isn't simply too short to
        // hold a header.
        QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(600, '\0')
                              << int(SpeechErrorCode::ArchiveMalformed)
                              << QStringLiteral("compressed");
        QTest::newRow("members missing")
            << tarMember("./model_config.yaml", "{}") + tarEnd()
            << int(SpeechErrorCode::ArchiveMalformed) << QStringLiteral("missing");

        // The central directory offset of the checkpoint's zip pointed past its end.
        QByteArray directory = fixture;
        // The checkpoint's end record comes after its entries, so the search runs from the back.
        // Its directory offset is 16 bytes in.
        const auto end = directory.lastIndexOf(QByteArray("PK\x05\x06", 4));
        putLe(directory, end + 16, 0x7fffffff, 4);
        QTest::newRow("bad central directory")
            << directory << int(SpeechErrorCode::WeightsMalformed)
            << QStringLiteral("central directory");
        QByteArray entry = fixture;
        const auto record = entry.indexOf(QByteArray("PK\x01\x02", 4));
        putLe(entry, record + 42, 0x7ffffff0, 4); // local header offset
        QTest::newRow("entry offset outside the zip")
            << entry << int(SpeechErrorCode::WeightsMalformed) << QStringLiteral("local header");
        QByteArray deflated = fixture;
        // The compression method is 10 bytes into a directory record, and 8 means deflate. The
        // position found above still holds, since each row damages its own copy of the fixture.
        putLe(deflated, record + 10, 8, 2);
        QTest::newRow("compressed entry")
            << deflated << int(SpeechErrorCode::WeightsMalformed) << QStringLiteral("compressed");

        // The pickle declares six floats, 24 bytes, but the entry holds 20.
        QTest::newRow("storage shorter than its element count")
            << nemoWith(Pickle::stateDict(6).bytes, floats(5))
            << int(SpeechErrorCode::WeightsMalformed) << QStringLiteral("run past the end");
        // Starting at element 1, the view needs elements 1 to 6, while the storage ends at element
        // 5.
        QTest::newRow("view outside its storage")
            << nemoWith(Pickle::stateDict(6, 1).bytes, floats(6))
            << int(SpeechErrorCode::WeightsMalformed) << QStringLiteral("outside its storage");
        // Renames the storage key in the pickle to "7" while the zip still holds data/0. The
        // literals are split because a digit right after \0 would become part of the octal escape,
        // and the length is given because the bytes contain NULs.
        QTest::newRow("storage missing")
            << nemoWith(Pickle::stateDict(6).bytes.replace(QByteArray("X\x01\0\0\0"
                                                                      "0",
                                                                      6),
                                                           QByteArray("X\x01\0\0\0"
                                                                      "7",
                                                                      6)),
                        floats(6))
            << int(SpeechErrorCode::WeightsMalformed) << QStringLiteral("storage of w");
    }

    void damagedFilesAreClearErrors()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, code);
        QFETCH(QString, message);
        auto nemo = openBytes(file);
        QVERIFY(!nemo.ok());
        QCOMPARE(int(nemo.error().code), code);
        const auto text = QString::fromStdString(nemo.error().description());
        QVERIFY2(text.contains(message), qPrintable(text));
    }

    void picklesRunNothing_data()
    {
        QTest::addColumn<QByteArray>("pickle");
        QTest::addColumn<QString>("message");
        Pickle system;
        // 0x85 packs the text into a one-element tuple and 'R' would make the call. The expected
        // message names the global, so the refusal comes before any argument matters.
        system.global("os", "system").text("rm -rf ~").op('\x85').op('R').op('.');
        QTest::newRow("os.system")
            << system.bytes << QStringLiteral("refusing the global os.system");
        Pickle stacked;
        // 0x93 takes the module and name from the stack instead of from the opcode's own text, a
        // second way to reach a global that needs the same check.
        stacked.text("builtins").text("eval").op('\x93').op('.');
        QTest::newRow("stack global")
            << stacked.bytes << QStringLiteral("refusing the global builtins.eval");
        Pickle storageCall;
        // FloatStorage may be named inside a persistent id, as Pickle::tensor does, but being
        // allowed there must not make it callable.
        storageCall.global("torch", "FloatStorage").op(')').op('R').op('.');
        QTest::newRow("calling an allowed storage class")
            << storageCall.bytes << QStringLiteral("REDUCE of torch.FloatStorage");
        // 'i' is a real pickle opcode, INST, which would create an object; the reader is expected
        // to refuse it like any opcode it doesn't handle.
        QTest::newRow("unknown opcode")
            << QByteArray("\x80\x02i", 3) << QStringLiteral("unsupported pickle opcode");
        QTest::newRow("no STOP") << Pickle::stateDict(6).bytes.chopped(1)
                                 << QStringLiteral("missing STOP");
        // 'h' fetches memo slot 5, though nothing has been stored.
        QTest::newRow("memo miss")
            << QByteArray("\x80\x02h\x05.", 5) << QStringLiteral("memo entry missing");
        // 's' needs a container, a key and a value, and the stack is empty.
        QTest::newRow("stack underflow")
            << QByteArray("\x80\x02s.", 4) << QStringLiteral("stack underflow");
        QByteArray deep("\x80\x02", 2);
        // Pushes 100 empty lists; each 'a' then puts the top list into the one below it, so 99 of
        // them would leave a single list nested 100 deep.
        for (int i = 0; i < 100; ++i)
            deep += ']';
        for (int i = 0; i < 99; ++i)
            deep += 'a';
        QTest::newRow("deep nesting") << deep + '.' << QStringLiteral("nesting too deep");
        // A list put into itself through the memo would make a cycle.
        QTest::newRow("self reference") << QByteArray("\x80\x02]q\x00h\x00"
                                                      "a.",
                                                      8)
                                        << QStringLiteral("changed after being used");
    }

    void picklesRunNothing()
    {
        QFETCH(QByteArray, pickle);
        QFETCH(QString, message);
        auto result = PickleReader::readStateDict(bytesOf(pickle));
        QVERIFY(!result.ok());
        // All rows share this code, so the message is what tells one refusal from another.
        QCOMPARE(result.error().code, SpeechErrorCode::WeightsMalformed);
        const auto text = QString::fromStdString(result.error().description());
        QVERIFY2(text.contains(message), qPrintable(text));
    }

    // Cuts and flipped bytes anywhere in a real file: each load fails cleanly or loads;
    // the sanitizers catch any read out of bounds.
    void corruptionNeverCrashes()
    {
        const auto fixture = readFixture();
        // The process id keeps test runs going on at the same time from overwriting each other's
        // file.
        const QString path = QDir::temp().filePath(
            QStringLiteral("quenrow-corrupt-%1.nemo").arg(QCoreApplication::applicationPid()));
        auto loadBytes = [&](const QByteArray &data) {
            QFile file(path);
            // QVERIFY returns from the lambda only; a failure is recorded and the loops below go
            // on with the next file.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(data);
            file.close();
            auto model = SpeechModel::load(path.toStdString());
            if (!model.ok())
                QVERIFY(!model.error().description().empty());
        };
        // The step is a little over 1/23 of the size, which gives at most 23 prefixes, the first
        // of them empty.
        for (qsizetype cut = 0; cut < fixture.size(); cut += fixture.size() / 23 + 1)
            loadBytes(fixture.left(cut));
        // The fixed seed yields the same damage on every run, so a failure can be repeated.
        std::mt19937 random(14);
        // Headers, the zip directory and the pickle are at the start and end of the file.
        const auto end = fixture.size();
        for (int i = 0; i < 60; ++i) {
            QByteArray damaged = fixture;
            for (int flips = 0; flips < 4; ++flips) {
                const bool nearEnd = random() % 2;
                // Positions fall in the first or last 8192 bytes, so the fixture must be at least
                // that long for the index to stay inside it.
                const auto span = qsizetype(8192);
                const auto at =
                    nearEnd ? end - 1 - qsizetype(random() % span) : qsizetype(random() % span);
                damaged[at] = char(random());
            }
            loadBytes(damaged);
        }
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestNemoReader)
#include "tst_NemoReader.moc"
