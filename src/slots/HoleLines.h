#pragma once

// The lines of the free-slot list: how HoleSeek writes a free record in each
// style, and which slot a line of the list (perhaps edited by hand) names.

#include "patcher/DataKind.h"
#include "slots/HoleSeek.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Appends the lines of the free record in style: one line for HexValue and
// DecValue, the item stub and an empty line for SphereItem, the stub's three
// lines and an empty line for WpItem. The item stubs name the item id, the
// record less kFirstItemRecord.
void AppendHoleLines(std::vector<std::string>& lines, std::uint32_t record, HoleStyle style);

// A slot named from outside the browser, not yet checked against its kind's range.
struct SlotTarget {
    DataKind kind;
    std::int64_t id;
};

// The slot a line of the free-slot list names: x04023 or 16419 (a record of
// the kind the list was made for), [ITEMDEF 00023], <item id="00023"> or
// <id>0x0023</id> (art item 0x23, record 0x4023). nullopt for a line naming no
// slot (an empty line, </item>, other text).
std::optional<SlotTarget> SlotOfHoleLine(std::string_view line, HoleFinder finder);

} // namespace tw
