#pragma once

#include <string>

namespace tw {

// A list of texts of which the user selects some: the image list that Encode
// walks, the finished-file list that Download walks. Every call answers with
// what the list shows at that moment: transfers keep the window live, so the
// list and its selection may change between two calls.
class SelectionList {
public:
    virtual ~SelectionList() = default;
    virtual int ItemCount() const = 0;
    virtual bool Selected(int index) const = 0;
    virtual std::string ItemText(int index) const = 0;
};

// How many items are selected now.
inline int SelectedCount(const SelectionList& list)
{
    int selected = 0;
    for (int i = 0; i < list.ItemCount(); ++i)
        if (list.Selected(i))
            ++selected;
    return selected;
}

} // namespace tw
