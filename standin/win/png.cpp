// PNG: signature, IHDR, one IDAT holding a zlib stream of stored blocks,
// IEND. Each row of the image data starts with filter type 0 (none).
#include "standin/win/png.h"

#include <array>
#include <fstream>

#include "standin/win/loader.h"

namespace standin::win {
namespace {

// Each entry is the CRC remainder of one byte value, lowest bit first, which lets Crc32 take a
// byte per step. For 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> CrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The register starts as all ones and is inverted at the end, as PNG requires; empty input gives
// 0. The table is built on the first call and kept.
std::uint32_t Crc32(const std::uint8_t *data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = CrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half. The single
// byte 97 makes both 98, giving 0x00620062; empty data gives 1.
std::uint32_t Adler32(const std::vector<std::uint8_t> &data)
{
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Highest byte first, the order PNG and the zlib trailer use: 800 is written as 00 00 03 20.
void PutBig32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data but not the length. type
// has room for a terminator, which is not written.
void Chunk(std::vector<std::uint8_t> &out, const char type[5], const std::vector<std::uint8_t> &data)
{
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    // An offset rather than a pointer, because the inserts may move the buffer.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, Crc32(out.data() + typeAt, out.size() - typeAt));
}

// zlib header, stored blocks of at most 65535 bytes, Adler-32
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t> &raw)
{
    // Read as one big-endian number, the two header bytes must divide by 31: 0x7801 is 31 times
    // 991.
    std::vector<std::uint8_t> z{0x78, 0x01};
    std::size_t at = 0;
    // The body runs at least once, so empty input still yields the final block a stream must have.
    // 70000 bytes give a block of 65535, then a last one of 4465.
    do {
        const std::size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + n == raw.size();
        // Bit 0 marks the last block and the two zero bits above it mean stored. The rest of the
        // byte is padding, as a stored length starts on a byte boundary.
        z.push_back(last ? 1 : 0);
        // The length and its complement go low byte first, unlike the other numbers here: 4465 is
        // written as 71 11 8E EE.
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // The checksum is taken over the unpacked data, not over the stream with its block headers.
    PutBig32(z, Adler32(raw));
    return z;
}

}  // namespace

// rgb must hold width * height * 3 bytes, top row first and without padding between rows; the size
// is not checked here.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t> &rgb)
{
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw;
    // One extra byte per row for the filter type: a 2 by 2 image takes 14 bytes.
    raw.reserve((stride + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBig32(header, static_cast<std::uint32_t>(width));
    PutBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter 0, no interlace
    // The order matters to readers: IHDR must come first and IEND last.
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", StoredZlib(raw));
    Chunk(out, "IEND", {});
    return out;
}

bool WritePng(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb)
{
    const std::vector<std::uint8_t> bytes = EncodePng(width, height, rgb);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a late write error shows in the result, as
    // does a failed open.
    out.close();
    return static_cast<bool>(out);
}

// The window as it is on the screen, frame and caption included, into a
// 32-bit top-down DIB, then as RGB rows into a PNG.
bool WriteWindowPng(HWND hwnd, const std::string &path, std::string *why)
{
    // The caption drawn active, as it is while the user works in the
    // dialog: no window manager runs on a virtual display to activate it.
    SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
    // RDW_UPDATENOW has the window and its controls painted before the call returns, so the copy
    // below does not catch a stale picture.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        *why = "the dialog has no size";
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height stores the top row first, the order EncodePng expects.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // Four bytes per pixel leave no padding at row ends, so pixel i starts at byte 4 * i
    // throughout the image.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // This DC starts at the window's outer corner, matching the size from GetWindowRect; a
        // client DC would leave out the caption.
        HDC window = GetWindowDC(hwnd);
        ok = BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY) != FALSE;
        ReleaseDC(hwnd, window);
        // GDI may batch drawing calls, so they are flushed before the pixels are read directly
        // through bits.
        GdiFlush();
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        SelectObject(memory, old);
    }
    std::vector<std::uint8_t> rgb;
    if (ok) {
        const auto *bgra = static_cast<const std::uint8_t *>(bits);
        rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        // The DIB holds blue, green, red and an unused byte. Pixel 1 takes bytes 6, 5 and 4 into
        // rgb 3, 4 and 5.
        for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
            rgb[3 * i] = bgra[4 * i + 2];
            rgb[3 * i + 1] = bgra[4 * i + 1];
            rgb[3 * i + 2] = bgra[4 * i];
        }
    }
    // bits points into the bitmap's own memory, so it is freed only after the pixels have been
    // copied out.
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok) {
        *why = LastErrorText("the dialog could not be drawn into a bitmap");
        return false;
    }
    if (!WritePng(path, width, height, rgb)) {
        *why = path + " cannot be written";
        return false;
    }
    return true;
}

}  // namespace standin::win
