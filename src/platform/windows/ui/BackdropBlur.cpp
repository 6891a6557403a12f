/*
 * Takes a picture of a screen and makes a small blurred copy of a picture. blur shrinks its input
 * by averaging blocks, then runs boxBlurLine in place over the rows and columns of the small
 * image, once each per pass, with one scratch buffer shared by the calls. capture yields a null
 * image where the screen cannot be read, and blur answers null with null, so the two can be
 * chained without a check.
 */
#include "platform/windows/ui/BackdropBlur.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace quenrow {

namespace {

// Averages each downscale × downscale block (fewer at the right and bottom edges).
QImage averagedDown(const QImage &source)
{
    constexpr int block = BackdropBlur::downscale;
    // Rounding up gives a partial block its own pixel: a width of 1921 makes (1921 + 7) / 8 = 241
    // columns.
    const int width = (source.width() + block - 1) / block;
    const int height = (source.height() + block - 1) / block;
    QImage result(width, height, QImage::Format_RGB32);
    // Holds red, green and blue totals for each output pixel of one row. A full block adds at most
    // 64 × 255 = 16320 to a total, far below the 32-bit limit.
    std::vector<quint32> sums(static_cast<size_t>(width) * 3);
    for (int row = 0; row < height; ++row) {
        std::fill(sums.begin(), sums.end(), 0);
        const int firstLine = row * block;
        const int lines = std::min(source.height(), firstLine + block) - firstLine;
        for (int y = firstLine; y < firstLine + lines; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
            quint32 *sum = sums.data();
            for (int x = 0; x < source.width(); x += block, sum += 3) {
                const int end = std::min(source.width(), x + block);
                for (int i = x; i < end; ++i) {
                    sum[0] += quint32(qRed(line[i]));
                    sum[1] += quint32(qGreen(line[i]));
                    sum[2] += quint32(qBlue(line[i]));
                }
            }
        }
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(row));
        for (int column = 0; column < width; ++column) {
            // Dividing by the pixels really covered keeps partial blocks from darkening: at width
            // 1921 the last column covers 1921 - 1920 = 1.
            const int columns = std::min(source.width(), (column + 1) * block) - column * block;
            const quint32 count = quint32(columns * lines);
            const quint32 *sum = sums.data() + static_cast<size_t>(column) * 3;
            out[column] = qRgb(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
        }
    }
    return result;
}

// One sliding-window box blur along `count` pixels `step` apart, edges extended.
void boxBlurLine(QRgb *pixels, int count, int step, int radius, std::vector<QRgb> &scratch)
{
    // The averages overwrite the line, but the window still needs the original values behind it,
    // so it reads from this copy.
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = pixels[i * step];
    const auto at = [&](int i) { return scratch[size_t(std::clamp(i, 0, count - 1))]; };
    const int window = 2 * radius + 1;
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int i = -radius; i <= radius; ++i) {
        red += qRed(at(i));
        green += qGreen(at(i));
        blue += qBlue(at(i));
    }
    // Moving the window costs one pixel out and one in, whatever the radius. With radius 3 the
    // step from 0 to 1 drops position -3, clamped to pixel 0, and adds pixel 4.
    for (int i = 0; i < count; ++i) {
        pixels[i * step] = qRgb(red / window, green / window, blue / window);
        const QRgb leaving = at(i - radius);
        const QRgb entering = at(i + radius + 1);
        red += qRed(entering) - qRed(leaving);
        green += qGreen(entering) - qGreen(leaving);
        blue += qBlue(entering) - qBlue(leaving);
    }
}

bool onWaylandSession()
{
    // Qt reports xcb under XWayland as well, so the platform name alone cannot tell such a session
    // from plain X11.
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
}

} // namespace

QImage BackdropBlur::blur(const QImage &capture, int radius, int passes)
{
    if (capture.isNull())
        return {};
    // RGB32 guarantees the four bytes per pixel that the QRgb casts here and in averagedDown rely
    // on.
    QImage small = averagedDown(capture.convertToFormat(QImage::Format_RGB32));
    auto *pixels = reinterpret_cast<QRgb *>(small.bits());
    // Counted in pixels, not bytes, as boxBlurLine steps a QRgb pointer by it to move down a
    // column.
    const int stride = int(small.bytesPerLine() / int(sizeof(QRgb)));
    std::vector<QRgb> scratch;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < small.height(); ++y)
            boxBlurLine(pixels + y * stride, small.width(), 1, radius, scratch);
        for (int x = 0; x < small.width(); ++x)
            boxBlurLine(pixels + x, small.height(), stride, radius, scratch);
    }
    return small;
}

QImage BackdropBlur::capture(QScreen *screen)
{
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb") || onWaylandSession())
        return {};
    return screen->grabWindow(0).toImage();
}

} // namespace quenrow
