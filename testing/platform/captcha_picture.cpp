// The default captcha picture: digits from a 5 x 7 dot font, scaled up, written as
// a PNG by hand (zlib for the image data and the chunk checksums).
#include "captcha_picture.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace fake_platform {

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 44;
constexpr int kScale = 4; // one dot of the font is 4 x 4 pixels

struct Rgb
{
    uint8_t r, g, b;
};

// Rows of the digits 0 to 9, five dots wide (bit 4 is the leftmost).
constexpr std::array<std::array<uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

class Canvas
{
public:
    explicit Canvas(Rgb ground) : pixels_(size_t(kWidth) * kHeight, ground) { }
    void set(int x, int y, Rgb colour)
    {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            pixels_[size_t(y) * kWidth + x] = colour;
    }
    // Scan lines of the PNG: each a filter byte (0, none) and its RGB pixels.
    std::string scanLines() const
    {
        std::string raw;
        raw.reserve(size_t(kHeight) * (1 + 3 * kWidth));
        for (int y = 0; y < kHeight; ++y) {
            raw.push_back('\0');
            for (int x = 0; x < kWidth; ++x) {
                const Rgb &p = pixels_[size_t(y) * kWidth + x];
                raw.push_back(char(p.r));
                raw.push_back(char(p.g));
                raw.push_back(char(p.b));
            }
        }
        return raw;
    }

private:
    std::vector<Rgb> pixels_;
};

void putBigEndian(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

void putChunk(std::string &png, const char *type, const std::string &data)
{
    putBigEndian(png, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    putBigEndian(png,
        uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()))));
}

} // namespace

std::string captchaPicture()
{
    Canvas canvas({0xEE, 0xF2, 0xF7});
    // Two thin lines behind the digits, as captchas have.
    for (int x = 0; x < kWidth; ++x) {
        canvas.set(x, 10 + x / 6, {0xB0, 0xBE, 0xD0});
        canvas.set(x, 36 - x / 8, {0xC4, 0xB0, 0xD0});
    }
    const Rgb ink{0x1D, 0x3A, 0x8A};
    const char *code = "1234";
    for (int i = 0; i < 4; ++i) {
        const auto &rows = kDigits[size_t(code[i] - '0')];
        const int left = 12 + i * 26;
        const int top = 6 + (i % 2) * 4; // every other digit a little lower
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (rows[size_t(row)] & (0x10 >> column))
                    for (int dy = 0; dy < kScale; ++dy)
                        for (int dx = 0; dx < kScale; ++dx)
                            canvas.set(left + column * kScale + dx, top + row * kScale + dy, ink);
    }

    const std::string raw = canvas.scanLines();
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()), 9)
        != Z_OK)
        throw std::runtime_error("fake platform: cannot compress the captcha picture");
    packed.resize(packedSize);

    std::string header;
    putBigEndian(header, kWidth);
    putBigEndian(header, kHeight);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", std::string());
    return png;
}

} // namespace fake_platform
