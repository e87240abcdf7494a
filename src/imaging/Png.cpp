#include "Png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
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


// Where the bytes come from, and libpng's last complaint.
struct Input {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    char error[200] = {};
};

void Take(png_structp png, png_bytep data, png_size_t length)
{
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (length > in->bytes.size() - in->at)
        png_error(png, "the file ends early");
    std::memcpy(data, in->bytes.data() + in->at, length);
    in->at += length;
}

void FailReading(png_structp png, png_const_charp message)
{
    auto* in = static_cast<Input*>(png_get_error_ptr(png));
    std::snprintf(in->error, sizeof in->error, "%s", message);
    png_longjmp(png, 1);
}

// Owns libpng's read structures for one picture.
class Reader {
public:
    explicit Reader(Input& input)
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, FailReading, Warn);
        if (!m_png)
            throw std::bad_alloc();
        m_info = png_create_info_struct(m_png);
        if (!m_info) {
            png_destroy_read_struct(&m_png, nullptr, nullptr);
            throw std::bad_alloc();
        }
    }
    ~Reader() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// What setjmp returns to: libpng's complaint as an exception, thrown outside
// libpng's frames.
[[noreturn]] void ThrowReadError(const Input& input) { throw std::runtime_error(std::string("PNG: ") + input.error); }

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

bool IsPng(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

PngPixels DecodePng(std::span<const std::uint8_t> bytes, const std::function<void(int width, int height)>& check)
{
    Input input{bytes};
    Reader reader(input);
    png_structp png = reader.png();
    png_infop info = reader.info();
    PngPixels out;
    std::vector<png_bytep> rows;
    // A libpng failure jumps back to the setjmp of its stretch (out of C
    // frames only) and is thrown from there; check's exception is thrown
    // between the two stretches, outside libpng.
    if (setjmp(png_jmpbuf(png)))
        ThrowReadError(input);
    png_set_read_fn(png, &input, Take);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);

    // libpng's own limit is 2^31 - 1 on a side; int holds both.
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    if (check)
        check(out.width, out.height);

    if (setjmp(png_jmpbuf(png)))
        ThrowReadError(input);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool transparentChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparentChunk)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    out.alpha = transparentChunk || (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    if (!out.alpha)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        png_error(png, "unexpected row layout");
    out.rgba.resize(static_cast<std::size_t>(width) * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(out.rgba.data() + static_cast<std::size_t>(y) * width);
    png_read_image(png, rows.data());

    // R, G, B, A bytes in memory as 0xAABBGGRR, whatever the machine's order.
    for (std::uint32_t& pixel : out.rgba) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&pixel);
        pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    return out;
}

} // namespace tw
