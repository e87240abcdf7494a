// The stand-in encoding service: an uploaded bitmap and then its descriptor
// become a finished file whose descrambled bytes are the bitmap's.
#include "service/TNMFTP.h"

#include "FtpTestServers.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using twtest::FtpServerProcess;
using twtest::TempDir;

// The program's rule, kept here so that this test needs no other library.
std::string Descramble(std::string bytes, const std::string& key)
{
    const std::size_t n = bytes.size();
    const std::size_t p = n % 23;
    const unsigned k = p < 22 ? static_cast<unsigned char>(key[p]) : 0u;
    for (std::uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) - ((i * i + i) & 0xFF) - k);
    return bytes;
}

std::string Bitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    image.setPixelColor(0, 0, QColor(10, 20, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

std::string Descriptor(std::size_t size, int type)
{
    return "[Info]\r\nBMPSize=" + std::to_string(size) + "\r\nTransparentColor=16711935\r\nType=" + std::to_string(type)
        + "\r\n";
}

class EncodingService : public ::testing::Test {
protected:
    EncodingService()
    {
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = "bob";
        ftp.Password = "hunter2";
        QObject::connect(&ftp, &tw::TNMFTP::OnListItem, [this](const QString& line) { listed.append(line); });
        ftp.Connect();
    }

    void Send(const std::string& bitmapName, const std::string& bitmap, const std::string& descriptorName,
              const std::string& descriptor, bool descriptorFirst = false)
    {
        const fs::path b = local.Write("images/" + bitmapName, bitmap);
        const fs::path d = local.Write("images/" + descriptorName, descriptor);
        if (descriptorFirst)
            ftp.Upload(d, "./images/" + descriptorName, QString::fromStdString(descriptorName));
        ftp.Upload(b, "./images/" + bitmapName, QString::fromStdString(bitmapName));
        if (!descriptorFirst)
            ftp.Upload(d, "./images/" + descriptorName, QString::fromStdString(descriptorName));
    }

    // What the service lists once it has handled every upload so far.
    QStringList Listing()
    {
        listed.clear();
        ftp.Nlist();
        listed.sort();
        return listed;
    }

    TempDir serverRoot;
    TempDir local;
    FtpServerProcess server{serverRoot.Path()};
    tw::TNMFTP ftp;
    QStringList listed;
};

TEST_F(EncodingService, FinishedFileDescramblesToTheBitmap)
{
    const std::string key = "tilewright keeps faith";
    const struct {
        const char* stem;
        int type;
        const char* finished;
        int width, height;
    } cases[] = {
        {"sword", 0, "sword.item", 7, 5}, {"grass", 1, "grass.tile", 44, 44},
        {"stone", 2, "stone.tex", 64, 64}, {"Tree", 3, "Tree.gump", 300, 2},
        {"big.tree", 3, "big.tree.gump", 1, 260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finished);
        const std::string bitmap = Bitmap(c.width, c.height);
        Send(std::string(c.stem) + (c.type == 3 ? ".BMP" : ".bmp"), bitmap, std::string(c.stem) + ".ini",
             Descriptor(bitmap.size(), c.type));
        ASSERT_TRUE(Listing().contains(c.finished));

        ftp.Download(c.finished, local.Path() / c.finished, c.finished);
        std::string expected = bitmap;
        if (c.type == 3) {
            const char header[4] = {static_cast<char>(c.height & 0xFF), static_cast<char>(c.height >> 8),
                                    static_cast<char>(c.width & 0xFF), static_cast<char>(c.width >> 8)};
            expected = std::string(header, 4) + bitmap;
        }
        const std::string finished = local.Read(c.finished);
        EXPECT_NE(finished, expected);
        EXPECT_EQ(Descramble(finished, key), expected);
    }
}

TEST_F(EncodingService, JobsThatDoNotFitLeaveNoFinishedFile)
{
    const std::string bitmap = Bitmap(4, 4);
    Send("short.bmp", bitmap, "short.ini", Descriptor(bitmap.size() - 1, 0));
    Send("early.bmp", bitmap, "early.ini", Descriptor(bitmap.size(), 0), true);
    Send("odd.bmp", bitmap, "odd.ini", Descriptor(bitmap.size(), 4));
    EXPECT_EQ(Listing(), (QStringList{"early.bmp", "early.ini", "odd.bmp", "odd.ini", "short.bmp", "short.ini"}));
}

} // namespace
