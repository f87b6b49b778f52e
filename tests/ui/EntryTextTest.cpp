/*
 * Checks the texts made from an entry for display: the shortened preview, the full text, and the
 * two lines that carry source and time. Entries are built in memory and passed straight to the
 * entrytext functions, so no window or model takes part. The time tests depend on the process's
 * time zone and default locale, so they compute the expected clock time through QDateTime instead
 * of spelling it out.
 */
#include "ui/EntryText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace pocket {
namespace {

// Time 0 and source "Notes" are fillers; the preview and full-text expectations depend on the
// content alone.
PocketEntry textEntry(const std::string& content)
{
    return PocketEntry(PocketEntry::Kind::text, Bytes(content), 0, "Notes");
}

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(EntryTextTest, PreviewTakes150GraphemeClustersAndTurnsLineFeedsIntoSpaces)
{
    const std::string accented = "e\xCC\x81";            // e + combining acute: one cluster
    const std::string fat = "a" + repeat("\xCC\x81", 5); // 11 bytes, one cluster
    struct Case {
        const char* name;
        std::string content;
        QString expected;
    } cases[] = {
        {"line feed", "a\nb", "a b"},
        {"short text", "hello", "hello"},
        {"empty", "", ""},
        {"400 ASCII", std::string(400, 'x'), QString(150, 'x')},
        {"CR LF is one cluster and keeps its CR", repeat("\r\n", 200),
         QString::fromUtf8(repeat("\r ", 150))},
        {"combining marks", repeat(accented, 200), QString::fromUtf8(repeat(accented, 150))},
        // Clusters past the first read-ahead, cut inside a sequence.
        {"long clusters", repeat(fat, 200), QString::fromUtf8(repeat(fat, 150))},
        {"CJK", repeat("中", 400), QString::fromUtf8(repeat("中", 150))},
        {"invalid UTF-8",
         "\xFF"
         "b",
         QString::fromUtf8("\xEF\xBF\xBD"
                           "b")},
        {"only line feeds are replaced", "a\tb\rc", "a\tb\rc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entrytext::preview(textEntry(c.content)), c.expected) << c.name;
}

TEST(EntryTextTest, PreviewOfAMegabyteReadsOnlyItsStart)
{
    const std::string big = std::string(1 << 20, 'y');
    EXPECT_EQ(entrytext::preview(textEntry(big)), QString(150, 'y'));
    EXPECT_EQ(entrytext::fullText(textEntry(big)).size(), 1 << 20);
}

TEST(EntryTextTest, ImagePreviewIsItsDecimalSize)
{
    // 2,500 zero bytes are no decodable picture, so the text has to come from the byte count:
    // 2,500 / 1,000 gives 2.5 kB.
    PocketEntry image(PocketEntry::Kind::image, Bytes(std::string(2'500, '\0')), 0, "Viewer");
    EXPECT_EQ(entrytext::preview(image), "图片 · 2.5 kB");
}

TEST(EntryTextTest, MetaLinesCarrySourceAndLocalTime)
{
    // 2001-01-01 00:00:00 UTC plus one day and 90 minutes.
    PocketEntry e(PocketEntry::Kind::text, Bytes(std::string("x")), 86'400 + 5'400, "Notes");
    // Entry times count seconds from 2001 and Qt's from 1970, with 978,307,200 seconds between
    // them, so both values name 01:30 UTC on 2 January 2001.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(978'307'200 + 86'400 + 5'400);
    EXPECT_EQ(entrytext::listMeta(e), "Notes · " + local.toString("HH:mm"));
    const QString detail = entrytext::detailMeta(e);
    EXPECT_TRUE(detail.startsWith("Notes · ")) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(" " + local.toString("HH:mm"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(local.toString("d"))) << "carries the date as well";
}

TEST(EntryTextTest, TimesShowHoursAndMinutesInEveryLocale)
{
    // The C locale's short time style carries seconds; the entry's time must not.
    PocketEntry e(PocketEntry::Kind::text, Bytes(std::string("x")), 86'400 + 5'400 + 7, "Notes");
    const QDateTime local = QDateTime::fromSecsSinceEpoch(978'307'200 + 86'400 + 5'400 + 7);
    // A default-constructed QLocale takes the current default; it is put back after the loop so
    // that German does not leak into later tests of the same process.
    const QLocale previous;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(entrytext::listMeta(e), "Notes · " + local.toString("HH:mm"))
            << locale.name().toStdString();
        EXPECT_TRUE(entrytext::detailMeta(e).endsWith(" " + local.toString("HH:mm")))
            << entrytext::detailMeta(e).toStdString();
    }
    QLocale::setDefault(previous);
}

} // namespace
} // namespace pocket
