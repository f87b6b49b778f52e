/*
 * Rebuilds the item list from the history on each sync, carrying over folded forms from the
 * previous list. A text may stay null after a sync; foldPending or the first lookup then fills it
 * in. Image entries skip folding of their bytes and share one label.
 */
#include "SearchIndex.h"

namespace pocket {

namespace {
// Images match a search for this label, never their raw bytes.
const std::shared_ptr<const SearchText>& imageText() {
    static const auto folded =
        std::make_shared<const SearchText>(foldForSearch(std::string_view("图片")));
    return folded;
}
} // namespace

// Writes through the mutable field even on const lookups, so calls must not overlap between
// threads.
const SearchText& SearchIndex::folded(const Item& item) {
    if (!item.text)
        item.text = std::make_shared<const SearchText>(foldForSearch(item.content));
    return *item.text;
}

void SearchIndex::foldPending() {
    for (const Item& item : m_items)
        folded(item);
    // Reached only when no fold threw, so after a failure pending() stays true and a retry skips
    // the finished items.
    m_pending = false;
}

void SearchIndex::sync(const History& entries, Fold when) {
    bool pending = false;
    std::unordered_map<Uuid, std::size_t, UuidHash> known;
    known.reserve(m_items.size());
    for (std::size_t i = 0; i < m_items.size(); ++i)
        known.emplace(m_items[i].id, i);

    std::vector<Item> items;
    items.reserve(entries.size());
    std::unordered_map<std::string, std::shared_ptr<const SearchText>> sources;
    for (const PocketEntry& entry : entries) {
        Item item{entry.id, entry.kind, entry.content, nullptr, nullptr};
        if (auto it = known.find(entry.id); it != known.end()) {
            const Item& old = m_items[it->second];
            // The id alone is not enough: an entry whose content was replaced must be folded
            // again. The copied text may itself be null, still waiting.
            if (old.kind == entry.kind && old.content.storageId() == entry.content.storageId())
                item.text = old.text;
        }
        if (!item.text && entry.kind == PocketEntry::Kind::image)
            item.text = imageText();
        else if (!item.text && when == Fold::now)
            item.text = std::make_shared<const SearchText>(foldForSearch(entry.content));
        pending = pending || !item.text;

        // Entries with the same source share one folded form; sources no longer used drop out with
        // the old map.
        auto& source = sources[entry.source];
        if (!source) {
            auto old = m_sources.find(entry.source);
            source = old != m_sources.end() ? old->second
                                            : std::make_shared<const SearchText>(
                                                  foldForSearch(std::string_view(entry.source)));
        }
        item.source = source;
        items.push_back(std::move(item));
    }
    // Members change only after all folding succeeded, so a throw above leaves the old index
    // whole.
    m_items = std::move(items);
    m_sources = std::move(sources);
    m_pending = pending;
}

} // namespace pocket
