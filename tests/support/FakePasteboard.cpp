/*
 * Holds one in-memory clipboard that both sides change: the copy calls end in foreignChange(),
 * this program's writes in own(). Both raise the same change count, and judge() compares a waiting
 * change's number with it to tell whether the content can still be read. With reporting on and a
 * listener set, foreign changes queue up until deliverChanges() turns them into records.
 */
#include "FakePasteboard.h"

#include "core/PocketRules.h"

#include <algorithm>

namespace pocket::test {

namespace {
// Appends only a missing type, so types a test listed itself keep their place and are not doubled.
void offer(std::vector<std::string>& types, const char* type) {
    if (std::find(types.begin(), types.end(), type) == types.end())
        types.emplace_back(type);
}
} // namespace

void FakePasteboard::copy(Contents contents) {
    if (contents.text)
        offer(contents.types, textType);
    if (contents.png)
        offer(contents.types, pngType);
    if (contents.tiff)
        offer(contents.types, tiffType);
    foreignChange(std::move(contents));
}

void FakePasteboard::foreignChange(Contents contents) {
    m_contents = std::move(contents);
    ++m_changeCount;
    // Without reporting or a listener the change shows only in the contents and the count, as a
    // poller would see it, and is not queued for later.
    if (!m_reports || !m_listener)
        return;
    // The source is noted when the owner changes, before the owner is asked anything.
    std::optional<RunningApplication> source = m_listener->sourceAtChange();
    m_waiting.push_back({m_changeCount, m_contents, std::move(source)});
}

int FakePasteboard::deliverChanges() {
    int count = 0;
    while (!m_waiting.empty() && m_listener) {
        const Waiting waiting = std::move(m_waiting.front());
        // Taken off the queue before judging, since the listener may cause further changes; those
        // join the end and are delivered by this same loop.
        m_waiting.erase(m_waiting.begin());
        ClipboardChange change = judge(waiting);
        m_delivered.push_back(change);
        m_listener->changed(std::move(change));
        ++count;
    }
    return count;
}

ClipboardChange FakePasteboard::judge(const Waiting& waiting) {
    ClipboardChange change;
    change.changeCount = waiting.changeCount;
    change.source = waiting.source;
    if (waiting.contents.typesUnreadable) {
        change.typesUnreadable = true;
        return change;
    }
    change.types = waiting.contents.types;
    const std::vector<Representation> plan = m_listener->fetchPlan(change.types, change.source);
    // Replaced since: the owner of this change is gone and nothing of it can be read.
    const bool superseded = waiting.changeCount != m_changeCount;
    const Contents& c = waiting.contents;
    // With a plan of png then text, a png the listener finds unusable costs one read and the text
    // a second; a representation the change lacks costs none.
    for (Representation wanted : plan) {
        if (superseded || c.stalls)
            break;
        const std::optional<std::string> text = c.text;
        const std::optional<Bytes>& image = wanted == Representation::png ? c.png : c.tiff;
        if (wanted == Representation::text ? !text : !image)
            continue;
        ++m_reads;
        const Bytes bytes = wanted == Representation::text ? Bytes(*text) : *image;
        const std::int64_t limit = wanted == Representation::text ? PocketRules::maximumTextBytes
                                                                  : PocketRules::maximumImageBytes;
        // A size equal to the limit still passes. An oversized image does not end the plan, and
        // `oversized` keeps the first one refused even when a later representation is delivered.
        if (static_cast<std::int64_t>(bytes.size()) > limit) {
            // Refused on its announced size; a text that large ends the plan.
            if (!change.oversized)
                change.oversized = wanted;
            if (wanted == Representation::text)
                break;
            continue;
        }
        if (!m_listener->usable(wanted, bytes))
            continue;
        change.representation = wanted;
        change.content = bytes;
        break;
    }
    return change;
}

void FakePasteboard::copyText(std::string text, std::initializer_list<std::string> extraTypes) {
    Contents c;
    c.text = std::move(text);
    c.types.assign(extraTypes.begin(), extraTypes.end());
    copy(std::move(c));
}

void FakePasteboard::copyImage(ImageType type, Bytes bytes,
                               std::initializer_list<std::string> extraTypes) {
    Contents c;
    (type == ImageType::png ? c.png : c.tiff) = std::move(bytes);
    c.types.assign(extraTypes.begin(), extraTypes.end());
    copy(std::move(c));
}

// Goes past copy(), so the list stands exactly as given: a type can be offered without data, or
// data kept without its type.
void FakePasteboard::setTypes(std::vector<std::string> types) {
    Contents contents = m_contents;
    contents.types = std::move(types);
    foreignChange(std::move(contents));
}

void FakePasteboard::copyNothing() { foreignChange({}); }

std::optional<std::string> FakePasteboard::string() {
    ++m_reads;
    return m_contents.text;
}

std::optional<Bytes> FakePasteboard::data(ImageType type) {
    ++m_reads;
    return type == ImageType::png ? m_contents.png : m_contents.tiff;
}

void FakePasteboard::clearContents() {
    ++m_clears;
    m_contents = {};
    ++m_changeCount;
}

// A refused write changes nothing: contents, count and the record of the last write stay. A
// successful one replaces both written records, so after setPng() writtenString() is empty.
bool FakePasteboard::own(Contents contents) {
    if (m_failWrites)
        return false;
    ++m_writes;
    m_writtenString = contents.text;
    m_writtenPng = contents.png;
    m_contents = std::move(contents);
    ++m_changeCount;
    return true;
}

bool FakePasteboard::setString(const std::string& text) {
    return own(Contents{text, std::nullopt, std::nullopt, {textType}});
}

bool FakePasteboard::setPng(const Bytes& png) {
    return own(Contents{std::nullopt, png, std::nullopt, {pngType}});
}

} // namespace pocket::test
