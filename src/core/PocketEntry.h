#pragma once

#include "Bytes.h"
#include "Clock.h"
#include "Uuid.h"

#include <string>
#include <string_view>
#include <vector>

namespace pocket {

struct PocketEntry {
    enum class Kind { text, image };

    Uuid id = Uuid::random();
    Kind kind = Kind::text;
    Bytes content;
    Timestamp date = 0;
    std::string source;
    bool pinned = false;
    // The source application's ID (desktop-file ID) when it was known and could be an
    // exclusion line, so the window can offer to exclude that application; else empty.
    std::string sourceBundle;

    PocketEntry() = default;
    PocketEntry(Kind kind, Bytes content, Timestamp date, std::string source, bool pinned = false,
                Uuid id = Uuid::random())
        : id(id), kind(kind), content(std::move(content)), date(date), source(std::move(source)),
          pinned(pinned) {}

    // Display text: "图片" for images; for text, the content decoded as UTF-8 with one U+FFFD
    // per maximal ill-formed subsequence (Unicode 15, section 3.9, "best practice").
    std::string text() const;
    // SHA-256 of the kind's raw value followed by the content, 64 lower-case hex digits.
    std::string digest() const;

    bool operator==(const PocketEntry&) const = default;
};

std::string_view rawValue(PocketEntry::Kind kind);

using History = std::vector<PocketEntry>;

// The same kind and the same bytes: what a new copy repeats of an entry already kept.
bool sameContent(const PocketEntry& a, const PocketEntry& b);

// Decodes UTF-8, replacing every maximal ill-formed subsequence by one U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

} // namespace pocket
