/*
 * Serialises Qt JSON values to UTF-8 bytes. A Writer walks the value recursively and appends to a
 * single buffer, passing the nesting depth down so that pretty output can indent; compact output
 * takes the same path with line breaks turned off. Strings and keys both go through the free
 * appendQuoted(), which the public string functions also use. Numbers try an exact integer path
 * first and fall back to JsonWriter::number().
 */
#include "base/JsonWriter.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenrow {

namespace {

constexpr quint64 everyByte = 0x0101010101010101;
constexpr quint64 highBits = 0x8080808080808080;

// Whether any byte of `word` is below `limit` (at most 128), or equals `byte`.
constexpr bool anyBelow(quint64 word, unsigned limit)
{
    // Subtracting sets the top bit of a byte that was too small, and ~word drops bytes that had it
    // already. With limit 0x20, 0x1f becomes 0xff and counts; 0xc3, part of a UTF-8 sequence, does
    // not. A borrow can mark a higher byte wrongly, but only when a lower one truly matched, so
    // the yes or no stays right.
    return ((word - everyByte * limit) & ~word & highBits) != 0;
}
constexpr bool anyEqual(quint64 word, unsigned char byte)
{
    // The XOR turns a matching byte into zero, which leaves the test for a byte below 1.
    const quint64 diff = word ^ (everyByte * byte);
    return ((diff - everyByte) & ~diff & highBits) != 0;
}

// Writes the string in quotes onto `out`. Runs of bytes that need no escape are
// copied whole, and looked through eight at a time: a request body carries
// prompts of many thousand characters.
void appendQuoted(QByteArray &out, QStringView text,
                  JsonWriter::Slash slash = JsonWriter::Slash::escaped)
{
    // For plain slashes this repeats the quote, which is tested anyway, so '/' passes as an
    // ordinary byte and its case below isn't reached.
    const unsigned char escapedSlash = slash == JsonWriter::Slash::escaped ? '/' : '"';
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    const char *p = run;
    while (p != end) {
        if (end - p >= 8) {
            quint64 word;
            // memcpy reads the eight bytes without needing p to be aligned; their order doesn't
            // matter to the tests.
            std::memcpy(&word, p, sizeof word);
            if (!anyBelow(word, 0x20) && !anyEqual(word, '"') && !anyEqual(word, '\\')
                && !anyEqual(word, escapedSlash)) {
                // The block is not copied yet: run stays where it was and the stretch grows.
                p += 8;
                continue;
            }
        }
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != '"' && u != '\\' && u != escapedSlash) {
            ++p;
            continue;
        }
        // Writes the pending stretch up to this byte, then starts the next one after it, so that
        // only the escape stands for the byte.
        out.append(run, p - run);
        run = ++p;
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
    // The last stretch has no escape after it to flush it; for text without escapes it is the
    // whole string.
    out.append(run, end - run);
    out += '"';
}

class Writer
{
public:
    explicit Writer(bool pretty, JsonWriter::Slash slash = JsonWriter::Slash::escaped)
        : m_pretty(pretty)
        , m_slash(slash)
    { }

    void write(const QJsonValue &value, int depth)
    {
        switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            m_out += "null";
            break;
        case QJsonValue::Bool:
            m_out += value.toBool() ? "true" : "false";
            break;
        case QJsonValue::Double:
            writeNumber(value);
            break;
        case QJsonValue::String:
            appendQuoted(m_out, value.toString(), m_slash);
            break;
        case QJsonValue::Array:
            writeArray(value.toArray(), depth);
            break;
        case QJsonValue::Object:
            writeObject(value.toObject(), depth);
            break;
        }
    }

    // Moves the buffer out, hence callable on an rvalue only; the writer is finished afterwards.
    QByteArray result() && { return std::move(m_out); }

private:
    void writeNumber(const QJsonValue &value)
    {
        // Integers stored as integers keep every digit, also beyond 2^53.
        const double d = value.toDouble();
        // The smallest qint64 marks "not an integer", so that value itself takes the path through
        // number(). For 2^53 + 1, both sides of the comparison round to the same double, and the
        // digits come from the exact i.
        const qint64 i = value.toInteger(std::numeric_limits<qint64>::min());
        if (i != std::numeric_limits<qint64>::min() && double(i) == d) {
            m_out += QByteArray::number(i);
            return;
        }
        m_out += JsonWriter::number(d);
    }

    void writeArray(const QJsonArray &array, int depth)
    {
        // Empty containers stay on one line in pretty output too.
        if (array.isEmpty()) {
            m_out += "[]";
            return;
        }
        m_out += '[';
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!first)
                m_out += ',';
            first = false;
            newline(depth + 1);
            write(element, depth + 1);
        }
        // Elements sit one level deeper; the closing bracket returns to the level of the line that
        // opened it.
        newline(depth);
        m_out += ']';
    }

    void writeObject(const QJsonObject &object, int depth)
    {
        if (object.isEmpty()) {
            m_out += "{}";
            return;
        }
        QStringList keys = object.keys();
        // Sorted by code point, as the documents have always been.
        std::sort(keys.begin(), keys.end(),
                  [](const QString &a, const QString &b) { return a.compare(b) < 0; });
        m_out += '{';
        bool first = true;
        for (const QString &key : std::as_const(keys)) {
            if (!first)
                m_out += ',';
            first = false;
            newline(depth + 1);
            appendQuoted(m_out, key, m_slash);
            m_out += m_pretty ? " : " : ":";
            write(object.value(key), depth + 1);
        }
        newline(depth);
        m_out += '}';
    }

    void newline(int depth)
    {
        if (!m_pretty)
            return;
        m_out += '\n';
        // At depth 2 a line starts with four spaces.
        m_out += QByteArray(depth * 2, ' ');
    }

    bool m_pretty;
    JsonWriter::Slash m_slash;
    QByteArray m_out;
};

} // namespace

QByteArray JsonWriter::pretty(const QJsonValue &value, Slash slash)
{
    Writer writer(true, slash);
    writer.write(value, 0);
    return std::move(writer).result();
}

QByteArray JsonWriter::compact(const QJsonValue &value)
{
    Writer writer(false);
    writer.write(value, 0);
    return std::move(writer).result();
}

QByteArray JsonWriter::quoted(QStringView text)
{
    QByteArray out;
    // Room for the text and its two quotes; escapes and multi-byte characters make the array grow.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

void JsonWriter::appendQuoted(QByteArray &out, QStringView text)
{
    // Unqualified, the name would find this member first and call itself forever.
    quenrow::appendQuoted(out, text);
}

QByteArray JsonWriter::number(double value)
{
    // JSON has no NaN or infinity; writing null keeps the document valid.
    if (!std::isfinite(value))
        return "null";
    // Whole numbers below 1e15 lie well within the 2^53 that a double holds exactly, so the cast
    // loses nothing: 3.0 is written as 3.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace quenrow
