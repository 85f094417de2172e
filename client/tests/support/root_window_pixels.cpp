// The X display's own pixels through xwd, which composes the screen window by
// window the way screen readers do, so a window that never reaches it shows there.
#include "support/root_window_pixels.h"

#include <QProcess>
#include <QtEndian>
#include <bit>

namespace app::testing {

namespace {

// The fixed part of the header is 25 words of 4 bytes, 100 in all. HeaderSize also covers the
// window name after it, so the pixel offset uses that field instead.
constexpr int kHeaderWords = 25;
constexpr int kColourEntryBytes = 12;

// Indexes into the header's 32-bit words; the gaps are words the reader does not use.
enum Field {
    HeaderSize = 0,
    FileVersion = 1,
    PixmapFormat = 2,
    Width = 4,
    Height = 5,
    ByteOrder = 7,
    BitsPerPixel = 11,
    BytesPerLine = 12,
    VisualClass = 13,
    RedMask = 14,
    GreenMask = 15,
    BlueMask = 16,
    ColourCount = 19,
};

constexpr quint32 kZPixmap = 2;
constexpr quint32 kTrueColor = 4;
constexpr quint32 kDirectColor = 5;

// A null image is the failure signal throughout; the reason is written only if the caller passed a
// place for it.
QImage fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return {};
}

// One colour channel of pixel under mask, scaled to 0..255.
int channel(quint32 pixel, quint32 mask)
{
    // An empty mask would make the shift 32 and the divisor 0.
    if (!mask)
        return 0;
    // With mask 0xF800 the shift is 11 and top is 31, so a field of 31 gives 255 and one of 16
    // gives 131.
    const int shift = std::countr_zero(mask);
    const quint32 top = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

QImage imageFromXwd(const QByteArray &bytes, QString *error)
{
    if (bytes.size() < kHeaderWords * 4)
        return fail(error, QStringLiteral("shorter than an XWD header"));
    quint32 h[kHeaderWords];
    // The header is big-endian whatever ByteOrder says; that field governs the pixel data.
    for (int i = 0; i < kHeaderWords; ++i)
        h[i] = qFromBigEndian<quint32>(bytes.constData() + 4 * i);
    if (h[FileVersion] != 7 || h[PixmapFormat] != kZPixmap)
        return fail(error, QStringLiteral("not a Z-format XWD dump of version 7"));
    if (h[VisualClass] != kTrueColor && h[VisualClass] != kDirectColor)
        return fail(
            error, QStringLiteral("visual class %1 has no colour masks").arg(h[VisualClass]));
    // Whole bytes only: 16, 24 and 32 bits pass, 8 and 15 are refused.
    const quint32 bytesPerPixel = h[BitsPerPixel] / 8;
    if (h[BitsPerPixel] % 8 || bytesPerPixel < 2 || bytesPerPixel > 4)
        return fail(error, QStringLiteral("%1 bits per pixel").arg(h[BitsPerPixel]));
    const qint64 width = h[Width];
    const qint64 height = h[Height];
    const qint64 line = h[BytesPerLine];
    // A 107-byte header with 256 colours puts the first pixel at 3179.
    const qint64 start = qint64(h[HeaderSize]) + qint64(h[ColourCount]) * kColourEntryBytes;
    // A line may be longer than its pixels because rows are padded: 3 pixels of 3 bytes need 9,
    // and a line of 12 is accepted.
    if (width <= 0 || height <= 0 || line < width * bytesPerPixel
        || start + line * height > bytes.size())
        return fail(error, QStringLiteral("pixels cut short"));
    // The colour table of a DirectColor dump is the identity ramp of the server's
    // default map; the masks alone give the colours.
    const bool lsbFirst = h[ByteOrder] == 0;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData() + start);
    for (qint64 y = 0; y < height; ++y) {
        const uchar *row = data + y * line;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (qint64 x = 0; x < width; ++x) {
            const uchar *p = row + x * bytesPerPixel;
            quint32 pixel = 0;
            // Gathers the lowest byte first: 34 12 in LSB order and 12 34 in MSB order both give
            // 0x1234.
            for (quint32 b = 0; b < bytesPerPixel; ++b)
                pixel |= quint32(p[lsbFirst ? b : bytesPerPixel - 1 - b]) << (8 * b);
            out[x] = qRgb(channel(pixel, h[RedMask]), channel(pixel, h[GreenMask]),
                channel(pixel, h[BlueMask]));
        }
    }
    return image;
}

// Blocks the caller while xwd runs, up to 10 seconds to start and 30 to finish.
QImage rootWindowPixels(const QRect &area, QString *error)
{
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!xwd.waitForStarted(10000))
        return fail(error, QStringLiteral("xwd did not start: ") + xwd.errorString());
    if (!xwd.waitForFinished(30000) || xwd.exitStatus() != QProcess::NormalExit
        || xwd.exitCode() != 0)
        return fail(error,
            QStringLiteral("xwd failed: ") + QString::fromLocal8Bit(xwd.readAllStandardError()));
    // The parser has already filled in error when it returns a null image.
    const QImage screen = imageFromXwd(xwd.readAllStandardOutput(), error);
    if (screen.isNull())
        return {};
    // The result can be smaller than asked: a 100 wide area at x 1900 on a 1920 wide screen yields
    // 20 columns.
    const QRect shown = area & screen.rect();
    if (shown.isEmpty())
        return fail(error, QStringLiteral("the area is off the screen"));
    return screen.copy(shown);
}

} // namespace app::testing
