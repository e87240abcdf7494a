// Bitmaps written by another program: ImageMagick's convert makes one in each
// depth at run time, and the test first checks the header it really wrote.
#include "BmpFields.h"
#include "RoundTrip.h"
#include "support/TempDir.h"

#include "imaging/ImagePage.h"
#include "imaging/Picture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cctype>
#include <ostream>

#include <gtest/gtest.h>

namespace {

using twtest::BmpFields;
using twtest::TempDir;

struct ConvertCase {
    const char* name;
    const char* background;
    QStringList options; // after the drawing, before the output
    QString output;      // coder prefix and file name
    int bits;
    std::uint32_t compression;
    std::uint32_t masks[4];
};

// A 32 x 32 picture on a background, with a white and a black square, a
// near-white and a grey pixel. The red-to-blue gradient gives more than 16
// colours, so a palette needs 8 bits; the plain background keeps it under 16.
QStringList Drawing(const char* background)
{
    return {"-size", "32x32", background,
            "-fill", "white", "-draw", "rectangle 0,0 7,7",
            "-fill", "black", "-draw", "rectangle 8,0 15,7",
            "-fill", "rgb(254,255,255)", "-draw", "point 20,2",
            "-fill", "rgb(100,100,101)", "-draw", "point 21,2"};
}

constexpr const char* kGradient = "gradient:red-blue";
constexpr const char* kPlain = "xc:rgb(0,128,255)";

const ConvertCase kCases[] = {
    {"1 bit", kGradient, {"-type", "bilevel"}, "BMP3:m1.bmp", 1, 0, {}},
    {"4 bits", kPlain, {"-type", "palette", "-compress", "none"}, "BMP3:p4.bmp", 4, 0, {}},
    {"8 bits", kGradient, {"-type", "palette", "-compress", "none"}, "BMP3:p8.bmp", 8, 0, {}},
    {"8 bits run-length", kGradient, {"-type", "palette", "-compress", "RLE"}, "BMP3:p8rle.bmp", 8, 1, {}},
    {"16 bits 5-5-5", kGradient, {"-alpha", "off", "-define", "bmp:subtype=RGB555"}, "BMP:r555.bmp", 16, 3, {0x7C00, 0x03E0, 0x001F, 0}},
    {"16 bits 5-6-5", kGradient, {"-alpha", "off", "-define", "bmp:subtype=RGB565"}, "BMP:r565.bmp", 16, 3, {0xF800, 0x07E0, 0x001F, 0}},
    {"24 bits", kGradient, {"-type", "truecolor"}, "BMP3:t24.bmp", 24, 0, {}},
    {"32 bits", kGradient, {"-alpha", "set", "-define", "bmp3:alpha=true"}, "BMP3:t32.bmp", 32, 0, {}},
    {"32 bits with alpha mask", kGradient, {"-alpha", "set"}, "BMP:a32.bmp", 32, 3, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}},
};

// Names the case in test output instead of its bytes.
void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }

class ConvertBitmaps : public ::testing::TestWithParam<ConvertCase> {
protected:
    void SetUp() override
    {
        const QString convert = QStandardPaths::findExecutable("convert");
        if (convert.isEmpty())
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        m_name = GetParam().output.section(':', 1).toStdString();
        m_dir.Mkdir("IMAGES");
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString((m_dir.Path() / "IMAGES").string()));
        process.start(convert, Drawing(GetParam().background) + GetParam().options + QStringList{GetParam().output});
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        m_bytes = m_dir.Read("IMAGES/" + m_name);

        const BmpFields fields(m_bytes);
        ASSERT_EQ(fields.bits, GetParam().bits) << "convert wrote another depth";
        ASSERT_EQ(fields.compression, GetParam().compression);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(fields.masks[i], GetParam().masks[i]) << "mask " << i;
    }

    TempDir m_dir;
    std::string m_name;
    std::string m_bytes;
};

TEST_P(ConvertBitmaps, ReadsWhiteAndBlackExactly)
{
    const tw::Picture picture = tw::LoadListedBitmap(m_dir.Path(), m_name);
    EXPECT_EQ(picture.Width(), 32);
    EXPECT_EQ(picture.Height(), 32);
    EXPECT_EQ(picture.Pixel(3, 3), tw::kWhite);
    EXPECT_EQ(picture.Pixel(10, 3), tw::kBlack);
    if (GetParam().bits >= 24) {
        EXPECT_EQ(picture.Pixel(20, 2), tw::MakeColour(254, 255, 255));
        EXPECT_EQ(picture.Pixel(21, 2), tw::MakeColour(100, 100, 101));
    }
}

TEST_P(ConvertBitmaps, SavedUnchangedKeepsEveryPixelByte)
{
    const tw::Picture picture = tw::LoadListedBitmap(m_dir.Path(), m_name);
    ASSERT_EQ(tw::SaveListedBitmap(picture, m_name, m_dir.Path(), {m_name}), std::nullopt);
    const std::string saved = m_dir.Read("IMAGES/" + m_name);
    const BmpFields theirs(m_bytes);
    const BmpFields ours(saved);
    EXPECT_EQ(ours.bits, theirs.bits);
    EXPECT_EQ(ours.height, theirs.height);
    // Run lengths are written out as plain rows, so only plain rows compare byte for byte.
    if (theirs.compression == 0 || theirs.compression == 3) {
        EXPECT_TRUE(ours.Pixels(saved) == theirs.Pixels(m_bytes));
    }
    if (theirs.bits <= 8) {
        // Their colour table, padded with black to every index the depth holds.
        const std::size_t entries = theirs.coloursUsed ? theirs.coloursUsed : (1u << theirs.bits);
        const std::size_t full = 1u << theirs.bits;
        EXPECT_EQ(ours.coloursUsed, full);
        EXPECT_EQ(saved.substr(14 + ours.headerSize, 4 * entries), m_bytes.substr(14 + theirs.headerSize, 4 * entries));
        EXPECT_EQ(saved.substr(14 + ours.headerSize + 4 * entries, 4 * (full - entries)),
                  std::string(4 * (full - entries), '\0'));
    }
}

TEST_P(ConvertBitmaps, SurviveRetouchSaveAndLoad)
{
    twtest::ExpectRetouchRoundTrip(m_dir, m_name);
}

INSTANTIATE_TEST_SUITE_P(EachDepth, ConvertBitmaps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
