#include "service/FtpProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ReplyCase {
    const char* name;
    std::vector<QByteArray> pieces; // as they arrive
    std::vector<std::pair<int, QString>> replies;
    QByteArray left; // still waiting for more
};

std::vector<std::pair<int, QString>> ReadAll(tw::FtpReplyReader& reader)
{
    std::vector<std::pair<int, QString>> got;
    while (auto reply = reader.Next())
        got.emplace_back(reply->code, reply->text);
    return got;
}

TEST(FtpReplyReader, CutsRepliesAsRfc959Says)
{
    const std::vector<ReplyCase> cases = {
        {"one line", {"220 Ready.\r\n"}, {{220, "220 Ready."}}, ""},
        {"bare LF", {"200 ok\n"}, {{200, "200 ok"}}, ""},
        {"code alone", {"230\r\n"}, {{230, "230"}}, ""},
        {"in pieces", {"2", "20 Re", "ady.\r", "\n"}, {{220, "220 Ready."}}, ""},
        {"two in one piece", {"150 Opening.\r\n226 Done.\r\n"}, {{150, "150 Opening."}, {226, "226 Done."}}, ""},
        {"several lines",
         {"230-Welcome\r\n", "  123 not a code of its own\r\n230-still going\r\n2", "30 Logged in.\r\n"},
         {{230, "230-Welcome\n  123 not a code of its own\n230-still going\n230 Logged in."}},
         ""},
        {"another code inside does not end it",
         {"550-No.\r\n226 inner\r\n550 Really no.\r\n"},
         {{550, "550-No.\n226 inner\n550 Really no."}},
         ""},
        {"unfinished", {"220-Hello\r\n220 Rea"}, {}, "220 Rea"},
        {"no reply at all", {"hello there\r\n"}, {{0, "hello there"}}, ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        tw::FtpReplyReader reader;
        std::vector<std::pair<int, QString>> got;
        for (const QByteArray& piece : c.pieces) {
            reader.Append(piece);
            for (auto& reply : ReadAll(reader))
                got.push_back(reply);
        }
        EXPECT_EQ(got, c.replies);
        EXPECT_EQ(reader.Pending() > 0, !c.left.isEmpty());
    }
}

TEST(FtpReplyReader, SizeCountsOnlyTheReplyStillComing)
{
    tw::FtpReplyReader reader;
    QByteArray burst;
    for (int i = 0; i < 100000; ++i)
        burst += "120 Still busy.\r\n";
    reader.Append(burst + "250-Done,\r\n and more to");
    EXPECT_EQ(reader.Pending(), qsizetype(sizeof("250-Done,\r\n and more to") - 1));
    EXPECT_EQ(reader.Held(), burst.size());
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(reader.Next()->code, 120);
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Held(), 0);
    reader.Append(" come\r\n250 ok\r\n");
    EXPECT_EQ(reader.Pending(), 0);
    EXPECT_EQ(reader.Next()->text, "250-Done,\n and more to come\n250 ok");
}

TEST(FtpProtocol, LineReaderLeavesAnUnfinishedLine)
{
    tw::FtpLineReader reader;
    reader.Append("a.item\r\nb.gump\nha");
    reader.Append("lf\r");
    EXPECT_EQ(reader.Next(), "a.item");
    EXPECT_EQ(reader.Next(), "b.gump");
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Unfinished(), 5);
    EXPECT_EQ(reader.TakeRest(), "half");
    EXPECT_EQ(reader.Unfinished(), 0);
}

TEST(FtpProtocol, ArgumentsWithLineBreaksOrNulAreUnsafe)
{
    EXPECT_TRUE(tw::IsSafeArgument("sword.item"));
    EXPECT_TRUE(tw::IsSafeArgument("name with blanks.gump"));
    EXPECT_TRUE(tw::IsSafeArgument(""));
    for (const QString& bad : {QString("a\r\nDELE b"), QString("a\rb"), QString("a\nb"), QString("a") + QChar(u'\0')}) {
        EXPECT_FALSE(tw::IsSafeArgument(bad)) << bad.toStdString();
    }
    EXPECT_EQ(tw::ShowControlCharacters(QString("a\r\nb") + QChar(u'\0')), QString("a\\r\\nb\\0"));
}

TEST(FtpProtocol, DataAddresses)
{
    EXPECT_EQ(tw::PortArgument(QHostAddress("192.168.1.20"), 0x1F90), "192,168,1,20,31,144");
    EXPECT_EQ(tw::EprtArgument(QHostAddress("127.0.0.1"), 2121), "|1|127.0.0.1|2121|");
    EXPECT_EQ(tw::EprtArgument(QHostAddress("::1"), 2121), "|2|::1|2121|");

    const auto target = tw::ParsePasvReply("227 Entering Passive Mode (10,0,0,7,218,177).");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->address, QHostAddress("10.0.0.7"));
    EXPECT_EQ(target->port, 218 * 256 + 177);
    EXPECT_TRUE(tw::ParsePasvReply("227 =127,0,0,1,4,1"));
    EXPECT_FALSE(tw::ParsePasvReply("227 Entering Passive Mode (300,0,0,7,1,1)."));
    EXPECT_FALSE(tw::ParsePasvReply("227 nothing here"));

    EXPECT_EQ(tw::ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)"), 6446);
    EXPECT_EQ(tw::ParseEpsvReply("229 ok (!!!21!)"), 21);
    EXPECT_FALSE(tw::ParseEpsvReply("229 ok (|||0|)"));
}

} // namespace
