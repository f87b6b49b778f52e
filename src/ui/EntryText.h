#pragma once

#include "core/PocketEntry.h"

#include <QString>

namespace pocket::entrytext {

inline constexpr int previewClusters = 150;

// The row's preview: for text, the first 150 grapheme clusters with every line feed turned
// into a space; for an image, "图片 · " and its decimal byte count. Reads only as much of
// the content as those clusters need.
QString preview(const PocketEntry& entry);
// "source · <short time>" for a list row.
QString listMeta(const PocketEntry& entry);
// "source · <short date> <short time>" for the detail pane.
QString detailMeta(const PocketEntry& entry);
// The whole text of a text entry, for the detail pane.
QString fullText(const PocketEntry& entry);

} // namespace pocket::entrytext
