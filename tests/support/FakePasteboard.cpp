#include "FakePasteboard.h"

#include <algorithm>

namespace pocket::test {

namespace {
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
    m_contents = std::move(contents);
    ++m_changeCount;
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

void FakePasteboard::setTypes(std::vector<std::string> types) {
    m_contents.types = std::move(types);
    ++m_changeCount;
}

void FakePasteboard::copyNothing() {
    m_contents = {};
    ++m_changeCount;
}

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
