#include "Png.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tw {

namespace {

// Where the bytes go, and libpng's last complaint. libpng is C: no exception
// may pass through it, so a failure jumps back to EncodePng (png_longjmp),
// which throws from there.
struct Output {
    std::vector<std::uint8_t>* bytes;
    char error[200] = {};
};

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        out->bytes->insert(out->bytes->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed)
        png_error(png, "out of memory");
}

void Flush(png_structp) {}

void Fail(png_structp png, png_const_charp message)
{
    auto* out = static_cast<Output*>(png_get_error_ptr(png));
    std::snprintf(out->error, sizeof out->error, "%s", message);
    png_longjmp(png, 1);
}

void Warn(png_structp, png_const_charp) {}

// Owns libpng's write structures for one picture.
class Writer {
public:
    explicit Writer(Output& output)
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, Fail, Warn);
        if (!m_png)
            throw std::bad_alloc();
        m_info = png_create_info_struct(m_png);
        if (!m_info) {
            png_destroy_write_struct(&m_png, nullptr);
            throw std::bad_alloc();
        }
    }
    ~Writer() { png_destroy_write_struct(&m_png, &m_info); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

} // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, std::span<const std::uint32_t> rgba)
{
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("EncodePng: the values do not fill the picture");
    std::vector<std::uint8_t> bytes;
    Output output{&bytes};
    Writer writer(output);
    png_structp png = writer.png();
    png_infop info = writer.info();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error(std::string("PNG: ") + output.error);
    png_set_write_fn(png, &output, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Measured on a client pair of 256 MiB (5,640 pictures): zlib level 1
    // without row filters wrote 196 MB in less than half the CPU time of
    // libpng's defaults (level 6, each row's best filter), which wrote 198 MB;
    // levels 2 and 3 saved under 1% for 10 to 20% more time, and the SUB
    // filter or zlib's RLE strategy made larger files.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* source = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // 0xAABBGGRR is R, G, B, A in memory on a little-endian machine.
        std::uint8_t* target = row.data();
        for (int x = 0; x < width; ++x, target += 4) {
            const std::uint32_t value = source[x];
            target[0] = static_cast<std::uint8_t>(value);
            target[1] = static_cast<std::uint8_t>(value >> 8);
            target[2] = static_cast<std::uint8_t>(value >> 16);
            target[3] = static_cast<std::uint8_t>(value >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return bytes;
}

} // namespace tw
