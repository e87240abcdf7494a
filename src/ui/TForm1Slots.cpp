// Slot tools of the main window: the config builder and the free-slot finder.
#include "TForm1.h"

#include "ListBoxes.h"
#include "TCGauge.h"
#include "slots/ConfigBuilder.h"
#include "slots/HoleSeek.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace tw {

void TForm1::Button17Click()
{
    ListBox4->clear();
    for (const std::string& name : FindEncodedFiles(m_root))
        ListBox4->addItem(QString::fromStdString(name));
}

void TForm1::Button19Click() { SetAllSelected(ListBox4, true); }
void TForm1::Button20Click() { SetAllSelected(ListBox4, false); }
void TForm1::Button22Click() { Memo2->clear(); }

void TForm1::BuildConfig(ConfigIdSource source)
{
    const std::vector<std::string> names = SelectedTexts(ListBox4);
    if (names.empty())
        return;
    const ConfigLines built = BuildConfigLines(names, source, Edit3->text().toStdString());
    for (const std::string& line : built.lines)
        Memo2->appendPlainText(QString::fromStdString(line));
    Edit3->setText(QString::fromStdString(built.counterText));
}

void TForm1::Button18Click() { BuildConfig(ConfigIdSource::HexName); }
void TForm1::Button23Click() { BuildConfig(ConfigIdSource::DecName); }
void TForm1::Button21Click() { BuildConfig(ConfigIdSource::HexId); }
void TForm1::Button24Click() { BuildConfig(ConfigIdSource::DecId); }

HoleStyle TForm1::ChosenHoleStyle() const
{
    if (RadioButton6->isChecked())
        return HoleStyle::DecValue;
    if (RadioButton7->isChecked())
        return HoleStyle::SphereItem;
    if (RadioButton8->isChecked())
        return HoleStyle::WpItem;
    return HoleStyle::HexValue;
}

void TForm1::SeekHoles(HoleFinder finder)
{
    const HoleStyle chosen = ChosenHoleStyle();
    const auto result = RunHoleFinder(m_root, HoleFinderFor(finder), chosen, *CGauge1, [this, finder] {
        Memo3->clear();
        m_lastHoleFinder = finder;
    });
    if (!result)
        return;
    QStringList lines;
    for (const std::string& line : result->lines)
        lines << QString::fromStdString(line);
    Memo3->setPlainText(lines.join(QLatin1Char('\n')));
    Label5->setText(QString::fromStdString(result->status));
}

void TForm1::Button25Click() { SeekHoles(HoleFinder::Tile); }
void TForm1::Button26Click() { SeekHoles(HoleFinder::Item); }
void TForm1::Button27Click() { SeekHoles(HoleFinder::Texture); }
void TForm1::Button28Click() { SeekHoles(HoleFinder::Gump); }

} // namespace tw
