// The patch commands of the main window and the buttons that open the patch
// lists in the user's editor.
#include "TForm1.h"

#include "TCGauge.h"

#include "patcher/PatchEngine.h"
#include "patcher/PatchList.h"

#include <QListWidget>
#include <QStringList>

namespace tw {

namespace {

// ListBox3 shows the patch list as soon as it is read; CGauge1 follows both
// phases of the run. A missing patch list changes neither.
void Patch(TForm1& form, DataKind kind)
{
    RunPatch(form.Root(), kind, *form.CGauge1, [&form](const std::vector<std::string>& lines) {
        QStringList items;
        items.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines)
            items << QString::fromStdString(line);
        form.ListBox3->clear();
        form.ListBox3->addItems(items);
    });
}

} // namespace

void TForm1::Button8Click()
{
    Patch(*this, DataKind::art);
}

void TForm1::Button11Click()
{
    Patch(*this, DataKind::texture);
}

void TForm1::Button12Click()
{
    Patch(*this, DataKind::gump);
}

// A list that does not exist yet is created empty (with the patch folder),
// so the editor opens on the file Patch reads.
void TForm1::Button29Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::art));
}

void TForm1::Button30Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::texture));
}

void TForm1::Button31Click()
{
    OpenTarget(EnsurePatchList(m_root, DataKind::gump));
}

} // namespace tw
