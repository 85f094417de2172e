// The client's fonts on Windows' own font machinery, under wine: the theme's font
// reaches every system-styled class from the theme's first application (Windows
// gives item views and headings fonts of their own), and the capture log's face is
// monospace with glyphs for Chinese text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QRawFont>
#include <QStandardItemModel>
#include <QTableView>

#include "support/client_test_main.h"
#include "widgets/theme.h"

namespace app::testing {
namespace {

// Runs first and alone in this program: the theme applied once, as at the
// client's start.
TEST(FontsWine, TheThemesFontReachesEverySystemStyledClassFromTheStart)
{
    Theme::instance().apply(true);
    for (const QByteArray &name : systemFontClasses()) {
        SCOPED_TRACE(name.constData());
        const QFont font = QApplication::font(name.constData());
        EXPECT_EQ(font.pixelSize(), 14);
        EXPECT_EQ(
            font.families().join(u',').toStdString(), fontFamilies().join(u',').toStdString());
    }
    QTableView table;
    auto *model = new QStandardItemModel(2, 2, &table);
    model->setHorizontalHeaderLabels({QStringLiteral("任务名称"), QStringLiteral("任务状态")});
    table.setModel(model);
    EXPECT_EQ(table.horizontalHeader()->font().pixelSize(), 14);
    EXPECT_EQ(table.horizontalHeader()->font().families().value(0).toStdString(), "Segoe UI");
    EXPECT_EQ(table.font().pixelSize(), 14);
}

TEST(FontsWine, TheCaptureLogsFaceIsMonospaceWithChineseGlyphs)
{
    // As the capture log asks for it.
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    const QFontInfo info(mono);
    EXPECT_EQ(info.family().toStdString(), "Consolas") << "no face answers to Consolas";
    const QFontMetrics metrics(mono);
    const int narrow = metrics.horizontalAdvance(QStringLiteral("iiiiiiii"));
    EXPECT_GT(narrow, 0);
    EXPECT_EQ(narrow, metrics.horizontalAdvance(QStringLiteral("WWWWWWWW")))
        << "Latin letters differ in width";
    EXPECT_EQ(narrow, metrics.horizontalAdvance(QStringLiteral("11111111")));
    // Chinese from the same face, not from a fallback of another width.
    const QRawFont raw = QRawFont::fromFont(mono);
    ASSERT_TRUE(raw.isValid());
    for (const char32_t c : {U'采', U'集', U'【', U'】'})
        EXPECT_TRUE(raw.supportsCharacter(c)) << "no glyph for U+" << std::hex << unsigned(c);
}

} // namespace
} // namespace app::testing

int main(int argc, char **argv)
{
    return app::testing::runClientTests(argc, argv);
}
