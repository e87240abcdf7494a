#pragma once

#include <QListWidget>
#include <QSignalBlocker>

#include <string>
#include <vector>

namespace tw {

// The texts of the selected items in list order (selectedItems() would give the
// order in which they were selected).
inline std::vector<std::string> SelectedTexts(const QListWidget* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            texts.push_back(list->item(i)->text().toStdString());
    return texts;
}

// "All" and "None": every item selected or deselected in index order. The
// list's signals are blocked, so no click handler runs for these changes.
inline void SetAllSelected(QListWidget* list, bool selected)
{
    const QSignalBlocker quiet(list);
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(selected);
}

} // namespace tw
