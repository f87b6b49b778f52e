#include "PocketJson.h"

#include "Base64.h"
#include "ToolError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <openssl/crypto.h>
#include <simdjson.h>

namespace pocket::json {

namespace od = simdjson::ondemand;

namespace {

constexpr const char* kHistoryUnreadable = "历史数据格式无法读取。";
constexpr const char* kPreferencesUnreadable = "设置文件格式无法读取。";

[[noreturn]] void fail(const char* message) { throw PlatformError(message); }

template <typename T, typename Result> T take(Result&& result, const char* message) {
    T value;
    if (std::forward<Result>(result).get(value) != simdjson::SUCCESS)
        fail(message);
    return value;
}

// Each required member is a bit; a second occurrence of a required member is refused,
// because two readers could take different values from such a document.
void markSeen(unsigned& seen, unsigned bit, const char* message) {
    if (seen & bit)
        fail(message);
    seen |= bit;
}

// After the root value is consumed, anything but white space is trailing content.
void requireEnd(od::document& document, const char* message) {
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        fail(message);
}

// RFC 8259, section 6: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool isJsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == t.size();
}

// A raw token runs up to the next structural character, white space included.
std::string_view trimTrailingSpace(std::string_view t) {
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

// A UTF-8 byte order mark before the text (left by some editors) is not part of the document.
std::string_view withoutByteOrderMark(std::string_view json) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (json.substr(0, mark.size()) == mark)
        json.remove_prefix(mark.size());
    return json;
}

// The lazy reader skips what it is not asked for; members this reader ignores are still
// walked, so that a document that is not valid JSON (RFC 8259) is refused as a whole.
void validate(od::value value, const char* message) {
    switch (take<od::json_type>(value.type(), message)) {
    case od::json_type::array:
        for (auto element : take<od::array>(value.get_array(), message))
            validate(take<od::value>(std::move(element), message), message);
        break;
    case od::json_type::object:
        for (auto result : take<od::object>(value.get_object(), message)) {
            auto field = take<od::field>(std::move(result), message);
            take<std::string_view>(field.unescaped_key(), message);
            validate(field.value(), message);
        }
        break;
    case od::json_type::number:
        // Checked against the grammar only: an ignored member may hold a number that no
        // double or 64-bit integer can carry (1e400, thirty digits) without spoiling the rest.
        if (!isJsonNumber(trimTrailingSpace(value.raw_json_token())))
            fail(message);
        break;
    case od::json_type::string:
        take<std::string_view>(value.get_string(), message);
        break;
    case od::json_type::boolean:
        take<bool>(value.get_bool(), message);
        break;
    case od::json_type::null:
        if (!take<bool>(value.is_null(), message))
            fail(message);
        break;
    }
}

Bytes readBase64(od::value& value) {
    if (take<od::json_type>(value.type(), kHistoryUnreadable) != od::json_type::string)
        fail(kHistoryUnreadable);
    // Base64 text rarely holds escapes: decode straight from the input when it has none,
    // which spares a copy of up to 8 MiB per entry.
    const std::string_view token = value.raw_json_token();
    const std::size_t close = token.rfind('"');
    if (close == std::string_view::npos || close == 0)
        fail(kHistoryUnreadable);
    std::string_view text = token.substr(1, close - 1);
    if (std::memchr(text.data(), '\\', text.size()) != nullptr)
        text = take<std::string_view>(value.get_string(), kHistoryUnreadable);
    const auto size = base64::decodedSize(text);
    if (!size)
        fail(kHistoryUnreadable);
    auto decoded = Bytes::writtenBy(*size, [&](char* out) {
        return base64::decodeInto(text, reinterpret_cast<unsigned char*>(out));
    });
    if (!decoded)
        fail(kHistoryUnreadable);
    return std::move(*decoded);
}

PocketEntry readEntry(od::value element) {
    enum : unsigned {
        id = 1,
        kind = 2,
        content = 4,
        date = 8,
        source = 16,
        pinned = 32,
        all = 63,
        sourceBundle = 64 // optional
    };
    auto object = take<od::object>(element.get_object(), kHistoryUnreadable);
    PocketEntry entry(PocketEntry::Kind::text, Bytes(), 0, std::string(), false, Uuid());
    unsigned seen = 0;
    for (auto result : object) {
        auto field = take<od::field>(std::move(result), kHistoryUnreadable);
        const auto key = take<std::string_view>(field.unescaped_key(), kHistoryUnreadable);
        od::value value = field.value();
        if (key == "id") {
            markSeen(seen, id, kHistoryUnreadable);
            const auto parsed =
                Uuid::parse(take<std::string_view>(value.get_string(), kHistoryUnreadable));
            if (!parsed)
                fail(kHistoryUnreadable);
            entry.id = *parsed;
        } else if (key == "kind") {
            markSeen(seen, kind, kHistoryUnreadable);
            const auto raw = take<std::string_view>(value.get_string(), kHistoryUnreadable);
            if (raw == "text")
                entry.kind = PocketEntry::Kind::text;
            else if (raw == "image")
                entry.kind = PocketEntry::Kind::image;
            else
                fail(kHistoryUnreadable);
        } else if (key == "content") {
            markSeen(seen, content, kHistoryUnreadable);
            entry.content = readBase64(value);
        } else if (key == "date") {
            markSeen(seen, date, kHistoryUnreadable);
            // An integer is a number too: other writers may drop a zero fraction.
            entry.date = take<double>(value.get_double(), kHistoryUnreadable);
        } else if (key == "source") {
            markSeen(seen, source, kHistoryUnreadable);
            entry.source =
                std::string(take<std::string_view>(value.get_string(), kHistoryUnreadable));
        } else if (key == "pinned") {
            markSeen(seen, pinned, kHistoryUnreadable);
            entry.pinned = take<bool>(value.get_bool(), kHistoryUnreadable);
        } else if (key == "sourceBundle") {
            markSeen(seen, sourceBundle, kHistoryUnreadable);
            // Optional: histories written before it, and entries of unknown source, lack it.
            entry.sourceBundle =
                std::string(take<std::string_view>(value.get_string(), kHistoryUnreadable));
        } else {
            validate(value, kHistoryUnreadable);
        }
    }
    if ((seen & all) != all)
        fail(kHistoryUnreadable);
    return entry;
}

History decodeHistoryPadded(simdjson::padded_string_view input) {
    od::parser parser;
    auto document = take<od::document>(parser.iterate(input), kHistoryUnreadable);
    auto array = take<od::array>(document.get_array(), kHistoryUnreadable);
    History history;
    for (auto element : array)
        history.push_back(readEntry(take<od::value>(std::move(element), kHistoryUnreadable)));
    requireEnd(document, kHistoryUnreadable);
    return history;
}

void appendUtf8Escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
            out.append(escape, sizeof escape);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void appendDate(std::string& out, double date) {
    if (!std::isfinite(date))
        fail("历史数据无法写成 JSON。");
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, date);
    out.append(buffer, result.ptr);
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    // RFC 8259 requires UTF-8: ill-formed input is written with U+FFFD, or the file
    // that holds it could never be read back.
    if (simdjson::validate_utf8(text.data(), text.size()))
        appendUtf8Escaped(out, text);
    else
        appendUtf8Escaped(out, decodeUtf8Lossy(text));
}

namespace {

// Writes the history's JSON text into `out`, asking `makeRoom(n)` before every append of up
// to n bytes, and Base64-encoding contents in runs of `base64Run` bytes (a multiple of three,
// so only the last run of a content can carry padding).
template <typename MakeRoom>
void writeHistory(std::string& out, const History& history, std::size_t base64Run,
                  MakeRoom&& makeRoom) {
    makeRoom(1);
    out.push_back('[');
    for (std::size_t i = 0; i < history.size(); ++i) {
        const PocketEntry& e = history[i];
        makeRoom(96);
        if (i > 0)
            out.push_back(',');
        out.append("{\"id\":\"");
        out.append(e.id.toString());
        out.append("\",\"kind\":\"");
        out.append(rawValue(e.kind));
        out.append("\",\"content\":\"");
        std::string_view content = e.content.view();
        while (!content.empty()) {
            const std::size_t run = content.size() < base64Run ? content.size() : base64Run;
            makeRoom((run + 2) / 3 * 4 + 1); // EVP_EncodeBlock also writes a NUL
            base64::encodeAppend(content.substr(0, run), out);
            content.remove_prefix(run);
        }
        makeRoom(48);
        out.append("\",\"date\":");
        appendDate(out, e.date);
        makeRoom(e.source.size() * 6 + 32); // escaping at most sextuples a byte
        out.append(",\"source\":");
        appendJsonString(out, e.source);
        out.append(e.pinned ? ",\"pinned\":true" : ",\"pinned\":false");
        if (!e.sourceBundle.empty()) {
            makeRoom(e.sourceBundle.size() * 6 + 32);
            out.append(",\"sourceBundle\":");
            appendJsonString(out, e.sourceBundle);
        }
        makeRoom(1);
        out.push_back('}');
    }
    makeRoom(1);
    out.push_back(']');
}

} // namespace

void appendHistory(std::string& out, const History& history, std::size_t reserveAfter) {
    std::size_t capacity = out.size() + 2 + reserveAfter;
    for (const auto& e : history)
        capacity += 96 + 48 + 32 + 1 + (e.content.size() + 2) / 3 * 4 + e.source.size() * 6 +
                    (e.sourceBundle.empty() ? 0 : 32 + e.sourceBundle.size() * 6);
    out.reserve(capacity);
    constexpr std::size_t wholeContent = std::numeric_limits<std::size_t>::max() / 6 * 3;
    writeHistory(out, history, wholeContent, [](std::size_t) {});
}

void encodeHistoryInPieces(const History& history, std::size_t pieceBytes,
                           const std::function<void(std::string& piece)>& emit) {
    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    struct WipedBuffer {
        std::string text;
        ~WipedBuffer() { OPENSSL_cleanse(text.data(), text.capacity()); }
    } buffer;
    buffer.text.reserve(pieceBytes + 128);
    const auto flush = [&] {
        if (!buffer.text.empty()) {
            emit(buffer.text);
            buffer.text.clear();
        }
    };
    // Hand the piece out before it would grow: a buffer that moved would leave plaintext
    // behind in freed memory.
    const auto makeRoom = [&](std::size_t n) {
        if (buffer.text.size() >= pieceBytes || buffer.text.size() + n > buffer.text.capacity())
            flush();
        if (n > buffer.text.capacity())
            buffer.text.reserve(n);
    };
    const std::size_t base64Run = std::max<std::size_t>(pieceBytes / 4 * 3, 3);
    writeHistory(buffer.text, history, base64Run, makeRoom);
    flush();
}

std::string encodeHistory(const History& history) {
    std::string out;
    appendHistory(out, history);
    return out;
}

std::string encodePreferences(const PocketPreferences& preferences) {
    std::string out = "{\"retentionDays\":";
    out.append(std::to_string(preferences.retentionDays));
    out.append(",\"itemLimit\":");
    out.append(std::to_string(preferences.itemLimit));
    out.append(",\"excludedBundles\":[");
    for (std::size_t i = 0; i < preferences.excludedBundles.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        appendJsonString(out, preferences.excludedBundles[i]);
    }
    out.append("]}");
    return out;
}

namespace {

History decodeHistoryCopy(std::string_view json) {
    // The padded copy holds the history in the clear: wipe it however the reading ends.
    struct WipedCopy {
        simdjson::padded_string text;
        ~WipedCopy() { OPENSSL_cleanse(text.data(), text.size()); }
    } copy{simdjson::padded_string(json)};
    return decodeHistoryPadded(copy.text);
}

} // namespace

History decodeHistory(std::string_view json) {
    return decodeHistoryCopy(withoutByteOrderMark(json));
}

History decodeHistory(std::string_view json, std::size_t capacity) {
    const std::string_view text = withoutByteOrderMark(json);
    capacity -= json.size() - text.size();
    if (capacity >= text.size() + simdjson::SIMDJSON_PADDING)
        return decodeHistoryPadded(
            simdjson::padded_string_view(text.data(), text.size(), capacity));
    return decodeHistoryCopy(text);
}

namespace {

// An integer-valued number, also when written as 7.0 or 1e2 (a hand-edited file): refusing
// it would leave the whole history unloaded over a spelling. Fractions are refused.
std::int64_t takeWholeNumber(od::value& value, const char* failure) {
    std::int64_t whole = 0;
    if (value.get_int64().get(whole) == simdjson::SUCCESS)
        return whole;
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS || !std::isfinite(number) ||
        number != std::trunc(number) || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
        fail(failure);
    return static_cast<std::int64_t>(number);
}

} // namespace

PocketPreferences decodePreferences(std::string_view json) {
    enum : unsigned { retention = 1, limit = 2, excluded = 4, all = 7 };
    const simdjson::padded_string padded(withoutByteOrderMark(json));
    od::parser parser;
    auto document = take<od::document>(parser.iterate(padded), kPreferencesUnreadable);
    auto object = take<od::object>(document.get_object(), kPreferencesUnreadable);
    PocketPreferences preferences;
    unsigned seen = 0;
    for (auto result : object) {
        auto field = take<od::field>(std::move(result), kPreferencesUnreadable);
        const auto key = take<std::string_view>(field.unescaped_key(), kPreferencesUnreadable);
        od::value value = field.value();
        if (key == "retentionDays") {
            markSeen(seen, retention, kPreferencesUnreadable);
            preferences.retentionDays = takeWholeNumber(value, kPreferencesUnreadable);
        } else if (key == "itemLimit") {
            markSeen(seen, limit, kPreferencesUnreadable);
            preferences.itemLimit = takeWholeNumber(value, kPreferencesUnreadable);
        } else if (key == "excludedBundles") {
            markSeen(seen, excluded, kPreferencesUnreadable);
            auto array = take<od::array>(value.get_array(), kPreferencesUnreadable);
            preferences.excludedBundles.clear();
            for (auto element : array)
                preferences.excludedBundles.emplace_back(take<std::string_view>(
                    std::move(element).get_string(), kPreferencesUnreadable));
        } else {
            validate(value, kPreferencesUnreadable);
        }
    }
    if (seen != all)
        fail(kPreferencesUnreadable);
    requireEnd(document, kPreferencesUnreadable);
    return preferences;
}

} // namespace pocket::json
