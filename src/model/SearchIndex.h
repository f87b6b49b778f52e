#pragma once

#include "core/PocketEntry.h"
#include "model/SearchText.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pocket {

// The folded text and source of every history entry, kept in step with the history. An entry
// is folded when it enters the history, or later when that is asked for (no search is waiting
// on it); afterwards it is found again by its id and the identity of its content's storage,
// so a keystroke never folds an entry that was folded before.
class SearchIndex {
public:
    enum class Fold { now, later };
    // Brings the index in line with `entries` (same order); entries already known keep their
    // folded form. With Fold::later new texts are left for foldPending() or their first use.
    void sync(const History& entries, Fold when = Fold::now);
    // Whether some text waits to be folded.
    bool pending() const { return m_pending; }
    // Folds every text still waiting; a failure leaves the rest waiting.
    void foldPending();

    std::size_t size() const { return m_items.size(); }
    const SearchText& text(std::size_t index) const { return folded(m_items[index]); }
    const SearchText& source(std::size_t index) const { return *m_items[index].source; }
    // The entry's text contains the query, or else its source does.
    bool matches(std::size_t index, std::string_view foldedQuery) const {
        const Item& item = m_items[index];
        return folded(item).contains(foldedQuery) || item.source->contains(foldedQuery);
    }

private:
    struct Item {
        Uuid id;
        PocketEntry::Kind kind = PocketEntry::Kind::text;
        Bytes content; // keeps the storage alive, so its identity cannot be reused
        mutable std::shared_ptr<const SearchText> text; // null while waiting to be folded
        std::shared_ptr<const SearchText> source;
    };
    static const SearchText& folded(const Item& item);
    std::vector<Item> m_items;
    std::unordered_map<std::string, std::shared_ptr<const SearchText>> m_sources;
    bool m_pending = false;
};

} // namespace pocket
