#include "ui/EntryText.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace pocket::entrytext {

namespace {

QString decoded(std::string_view bytes)
{
    const std::string valid = decodeUtf8Lossy(bytes);
    return QString::fromUtf8(valid.data(), static_cast<qsizetype>(valid.size()));
}

// Position after the first `clusters` grapheme clusters of `text`, and whether the text holds
// more than that (the start of one more cluster).
std::pair<qsizetype, bool> clusterPrefix(const QString& text, int clusters)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < clusters) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return {text.size(), false};
        end = next;
        ++seen;
    }
    return {end, end < text.size()};
}

QDateTime localDate(Timestamp date)
{
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>((date + kReferenceDateOffset) * 1000.0));
}

QString sourcePrefix(const PocketEntry& entry)
{
    return QString::fromStdString(entry.source) + QStringLiteral(" · ");
}

} // namespace

QString preview(const PocketEntry& entry)
{
    if (entry.kind == PocketEntry::Kind::image)
        return QStringLiteral("图片 · ") +
               QLocale().formattedDataSize(static_cast<qint64>(entry.content.size()), 1,
                                           QLocale::DataSizeSIFormat);

    // A grapheme break depends only on the characters before it and the one after (UAX #29),
    // so once a prefix shows the start of cluster 151 the first 150 are final.
    const std::string_view content = entry.content.view();
    std::size_t take = std::min<std::size_t>(content.size(), 1024);
    QString prefix;
    while (true) {
        std::size_t cut = take;
        // Never cut inside a UTF-8 sequence: the half would decode as a false U+FFFD.
        for (int back = 0; back < 3 && cut < content.size() && cut > 0 &&
                           (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80;
             ++back)
            --cut;
        const QString text = decoded(content.substr(0, cut));
        const auto [end, more] = clusterPrefix(text, previewClusters);
        if (more || take == content.size()) {
            prefix = text.left(end);
            break;
        }
        take = std::min(content.size(), take * 4);
    }
    prefix.replace(QChar(u'\n'), QChar(u' '));
    return prefix;
}

// The locale's short time style, hours and minutes only: some locales (C among them) put
// seconds in their short style.
static QString shortTime(const QLocale& locale, const QTime& time)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    format.remove(seconds);
    return locale.toString(time, format.trimmed());
}

QString listMeta(const PocketEntry& entry)
{
    return sourcePrefix(entry) + shortTime(QLocale(), localDate(entry.date).time());
}

QString detailMeta(const PocketEntry& entry)
{
    const QDateTime when = localDate(entry.date);
    const QLocale locale;
    return sourcePrefix(entry) + locale.toString(when.date(), QLocale::ShortFormat) +
           QLatin1Char(' ') + shortTime(locale, when.time());
}

QString fullText(const PocketEntry& entry)
{
    if (entry.kind == PocketEntry::Kind::image)
        return QStringLiteral("图片");
    return decoded(entry.content.view());
}

} // namespace pocket::entrytext
