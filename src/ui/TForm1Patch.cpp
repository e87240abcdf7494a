// The patch commands of the main window and the buttons that open the patch
// lists in the user's editor.
#include "TForm1.h"

#include "TCGauge.h"

#include "codec/PatchCheck.h"
#include "common/Settings.h"
#include "patcher/PatchList.h"

#include <QListWidget>
#include <QStringList>

namespace tw {

// ListBox3 shows the patch list as soon as it is read; CGauge1 follows both
// phases of the run. A missing patch list changes neither.
void TForm1::Patch(DataKind kind)
{
    const std::string key = Settings::Read(m_root).service.descrambleKey;
    RunCheckedPatch(m_root, kind, key, *CGauge1, [this, kind](const std::vector<std::string>& lines) {
        QStringList items;
        items.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines)
            items << QString::fromStdString(line);
        ListBox3->clear();
        ListBox3->addItems(items);
        m_lastPatchKind = kind;
    });
}

void TForm1::Button8Click()
{
    Patch(DataKind::Art);
}

void TForm1::Button11Click()
{
    Patch(DataKind::Texture);
}

void TForm1::Button12Click()
{
    Patch(DataKind::Gump);
}

// A list that does not exist yet is created empty (with the patch folder),
// so the editor opens on the file Patch reads.
void TForm1::Button29Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::Art));
}

void TForm1::Button30Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::Texture));
}

void TForm1::Button31Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::Gump));
}

} // namespace tw
