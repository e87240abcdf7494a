// The slot tools through the main window: the config builder on the Builder tab
// and the "Hole Seek" buttons on the Patch tab.
#include "UiTestSupport.h"
#include "support/ClientIndex.h"
#include "ui/TCGauge.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace tw {
namespace {

class SlotsWindow : public twtest::MainWindowTest {
protected:
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    QString Memo(const char* name) { return Find<QPlainTextEdit>(name)->toPlainText(); }
};

TEST_F(SlotsWindow, BuilderListsSelectsAndBuildsLines)
{
    dir.Write("Encoded/b.item", "");
    dir.Write("Encoded/A.Item", "");
    dir.Write("Encoded/x.bmp", "");
    auto* list = Find<QListWidget>("ListBox4");

    Click("Button21"); // nothing listed or selected: nothing happens
    EXPECT_EQ(Memo("Memo2"), "");
    EXPECT_EQ(Find<QLineEdit>("Edit3")->text(), "16384");

    Click("Button17");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "A.Item");
    EXPECT_EQ(list->item(1)->text(), "b.item");

    Click("Button19");
    Click("Button21");
    EXPECT_EQ(Memo("Memo2"), "x04000 A.Item\nx04001 b.item");
    EXPECT_EQ(Find<QLineEdit>("Edit3")->text(), "16386");
    Click("Button24");
    EXPECT_EQ(Memo("Memo2"), "x04000 A.Item\nx04001 b.item\n16386 A.Item\n16387 b.item");
    EXPECT_EQ(list->selectedItems().size(), 2);

    Click("Button22");
    EXPECT_EQ(Memo("Memo2"), "");
    Click("Button20");
    Click("Button18");
    EXPECT_EQ(Memo("Memo2"), "");
}

TEST_F(SlotsWindow, HoleSeekFillsMemo3AndLabel5AndKeepsThemWithoutAnIndex)
{
    dir.Write("mulfiles/gumpidx.mul", twtest::IndexBytes(twtest::UsedSlots(65536, {171, 65535})));
    Click("Button28");
    EXPECT_EQ(Memo("Memo3"), "x000AB\nx0FFFF");
    EXPECT_EQ(Find<QLabel>("Label5")->text(), "Status : 2 free Slots");
    EXPECT_EQ(Find<TCGauge>("CGauge1")->PercentDone(), 100);

    // Item stubs: no count in the status.
    dir.Write("mulfiles/artidx.mul", twtest::IndexBytes(twtest::UsedSlots(32768, {16384})));
    QTest::mouseClick(Find<QRadioButton>("RadioButton7"), Qt::LeftButton);
    Click("Button26");
    EXPECT_EQ(Memo("Memo3"), "[ITEMDEF 00000]\n");
    EXPECT_EQ(Find<QLabel>("Label5")->text(), "Status :");

    // The texture index is absent: the previous output stays.
    Click("Button27");
    EXPECT_EQ(Memo("Memo3"), "[ITEMDEF 00000]\n");
    EXPECT_EQ(Find<QLabel>("Label5")->text(), "Status :");
}

} // namespace
} // namespace tw
