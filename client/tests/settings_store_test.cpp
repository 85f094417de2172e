// The INI preference store on a real file: round trips, strict types, reopening.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "services/settings_store.h"
#include "support/fakes.h"

namespace app::testing {
namespace {

// Checks SettingsPrefStore against real INI files, each test working in its own temporary folder.
// Values are written through one store whose scope then ends, and read through a second one on the
// same path, so what comes back must have been in the file. The other tests provoke writes that
// fail or are refused and look at writeError(), or write the file by hand to see which entries the
// typed getters turn down. A getter reports a missing or mistyped entry as an empty optional, not
// as a default value.
TEST(SettingsPrefStoreTest, TypedValuesSurviveReopening)
{
    qtApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillmere.ini"));
    {
        SettingsPrefStore store(path);
        store.setString(QStringLiteral("text"), QStringLiteral("a, b; 中文 = \"x\""));
        store.setString(QStringLiteral("empty"), QString());
        // In the INI format of QSettings a leading @ marks an encoded value, so plain text that
        // starts with one must be escaped to come back as text.
        store.setString(QStringLiteral("at"), QStringLiteral("@Variant(x)"));
        store.setBool(QStringLiteral("flag"), false);
        // Below the 32-bit minimum of -2147483648, so a store that narrowed to int on the way
        // would return another number.
        store.setInt(QStringLiteral("count"), -9000000000LL);
        // Lists of one and of no entries are the hard ones: in a plain INI value they look like a
        // single text and an empty text.
        store.setStringList(QStringLiteral("one"), {QStringLiteral("admin")});
        store.setStringList(QStringLiteral("none"), {});
        store.setStringList(QStringLiteral("many"), {QStringLiteral("a,b"), QStringLiteral("c")});
        store.setString(QStringLiteral("gone"), QStringLiteral("x"));
        store.remove(QStringLiteral("gone"));
        EXPECT_TRUE(QFile::exists(path)) << "writes reach the file at once";
    }
    SettingsPrefStore store(path);
    EXPECT_EQ(store.getString(QStringLiteral("text")), QStringLiteral("a, b; 中文 = \"x\""));
    // An empty optional never equals a value, so this passes only if the key is present with an
    // empty text; the removed key further down must be absent instead.
    EXPECT_EQ(store.getString(QStringLiteral("empty")), QString());
    EXPECT_EQ(store.getString(QStringLiteral("at")), QStringLiteral("@Variant(x)"));
    EXPECT_EQ(store.getBool(QStringLiteral("flag")), false);
    EXPECT_EQ(store.getInt(QStringLiteral("count")), -9000000000LL);
    EXPECT_EQ(store.getStringList(QStringLiteral("one")), QStringList{"admin"});
    EXPECT_EQ(store.getStringList(QStringLiteral("none")), QStringList());
    EXPECT_EQ(store.getStringList(QStringLiteral("many")), (QStringList{"a,b", "c"}));
    EXPECT_FALSE(store.getString(QStringLiteral("gone")));
    EXPECT_FALSE(store.getString(QStringLiteral("never")));
}

TEST(SettingsPrefStoreTest, WriteThatCannotReachTheFileSaysSo)
{
    qtApp();
    QTemporaryDir dir;
    // The temporary store is destroyed at the end of this statement, before the next one opens the
    // same path.
    EXPECT_TRUE(SettingsPrefStore(dir.filePath(QStringLiteral("ok.ini"))).writeError().isEmpty());
    SettingsPrefStore good(dir.filePath(QStringLiteral("ok.ini")));
    good.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_TRUE(good.writeError().isEmpty());

    // A folder that cannot exist: its name is taken by a file (this holds for root too).
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsPrefStore bad(dir.filePath(QStringLiteral("blocker/Quillmere.ini")));
    bad.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(bad.writeError().isEmpty());
    EXPECT_NE(bad.writeError().indexOf(QStringLiteral("Quillmere.ini")), -1);
    bad.remove(QStringLiteral("k"));
    EXPECT_FALSE(bad.writeError().isEmpty());
    bad.clearWriteError();
    EXPECT_TRUE(bad.writeError().isEmpty());
}

TEST(SettingsPrefStoreTest, TextsThatCannotComeBackAreRefusedAndTheStoredValueStays)
{
    qtApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillmere.ini"));
    // The two halves of one UTF-16 pair: high then low encodes U+1F600, while either half alone,
    // or low then high, is no valid text and has no UTF-8 form.
    const QString high(QChar(0xD83D)), low(QChar(0xDE00));
    struct Case
    {
        const char *name;
        QString text;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"a lone high surrogate", QStringLiteral("a") + high + QStringLiteral("b"), false},
        {"a lone low surrogate", low + QStringLiteral("b"), false},
        {"a high surrogate at the end", QStringLiteral("b") + high, false},
        {"the pair the wrong way round", low + high, false},
        {"a pair is one character", high + low, true},
        {"ideographs", QStringLiteral("中文"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            SettingsPrefStore store(path);
            // Both keys go back to a known value in each round, because the rounds share one file
            // and an accepted case would otherwise leave its text for the next.
            store.setString(QStringLiteral("text"), QStringLiteral("old"));
            store.setStringList(QStringLiteral("list"), {QStringLiteral("old")});
            store.clearWriteError();
            store.setString(QStringLiteral("text"), c.text);
            EXPECT_EQ(store.writeError().isEmpty(), c.stored);
            EXPECT_EQ(store.writeError().contains(QStringLiteral("text")), !c.stored);
            store.clearWriteError();
            // One bad entry refuses the whole list: the valid "x" must not be stored alone, so the
            // reopened store still has "old".
            store.setStringList(QStringLiteral("list"), {QStringLiteral("x"), c.text});
            EXPECT_EQ(store.writeError().isEmpty(), c.stored);
        }
        const SettingsPrefStore reopened(path);
        EXPECT_EQ(reopened.getString(QStringLiteral("text")), c.stored ? c.text : "old");
        EXPECT_EQ(reopened.getStringList(QStringLiteral("list")),
            c.stored ? QStringList({QStringLiteral("x"), c.text}) : QStringList{"old"});
    }
}

TEST(SettingsPrefStoreTest, WrongTypesReadAsAbsent)
{
    qtApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hand-edited.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\n"
               "flag=yes\n"
               "number=12abc\n"
               "big=99999999999999999999\n"
               "list=a, b\n"
               "notalist=[1, 2]\n"
               "objectlist={}\n"
               "t=true\n");
    file.close();
    SettingsPrefStore store(path);
    // This tests whether a value is present. A getter that turned "yes" into a stored false would
    // fail here.
    EXPECT_FALSE(store.getBool(QStringLiteral("flag")));
    EXPECT_FALSE(store.getInt(QStringLiteral("number")));
    // The number is above the 64-bit maximum of 9223372036854775807, and must read as absent,
    // neither clamped nor wrapped.
    EXPECT_FALSE(store.getInt(QStringLiteral("big")));
    EXPECT_FALSE(store.getString(QStringLiteral("list"))) << "an unquoted comma list is no text";
    EXPECT_FALSE(store.getStringList(QStringLiteral("list")));
    EXPECT_FALSE(store.getStringList(QStringLiteral("notalist")));
    EXPECT_FALSE(store.getStringList(QStringLiteral("objectlist")));
    EXPECT_FALSE(store.getInt(QStringLiteral("t")));
    EXPECT_EQ(store.getBool(QStringLiteral("t")), true);
}

} // namespace
} // namespace app::testing
