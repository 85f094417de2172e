/*
 * Checks how the capture options and the retry settings pass through a preference store in memory.
 * Loading and saving both turn an option text into one of the listed spellings and bring the retry
 * count into its range, so a stale or odd stored value does not reach a capture.
 */
#include <gtest/gtest.h>

#include "services/capture_options_settings.h"
#include "support/fakes.h"

namespace app {
namespace {

using testing::MemoryPrefStore;

const QString kEntry1 = QStringLiteral("财务报表报送与信息采集（小企业会计准则）");
// The opening bracket is full-width and the closing one is ASCII. The mix must stay, because the
// option list holds this very spelling and the other bracket forms are mapped to it.
const QString kEntry2 = QStringLiteral("财务报表报送与信息采集（企业会计准则一般企业)");
const QString kSmallScale
    = QStringLiteral("BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》");

TEST(CaptureSettingsTest, OptionListsAreThePortalsSpellings)
{
    const auto &fin = CaptureOptionsSettings::financialStandardOptions();
    ASSERT_EQ(fin.size(), 25);
    EXPECT_EQ(fin[0], kEntry1);
    EXPECT_EQ(fin[1], kEntry2);
    EXPECT_EQ(fin[4], QStringLiteral("财务报表报送与信息采集（政府会计制度)"));
    EXPECT_EQ(fin[24], QStringLiteral("农民专业合作社财务会计制度财务报表报送与信息采集"));
    ASSERT_EQ(CaptureOptionsSettings::vatFormTypeOptions().size(), 2);
}

// A text that differs from an option just in the width of its brackets loads as that option; an
// absent, empty or unknown one loads as the first entry.
TEST(CaptureSettingsTest, LoadMakesStoredOptionsCanonical)
{
    struct Case
    {
        std::optional<QString> stored;
        QString loaded;
    } cases[] = {
        {std::nullopt, kEntry1},
        {kEntry2, kEntry2},
        {QStringLiteral("财务报表报送与信息采集(小企业会计准则)"), kEntry1},
        {QStringLiteral("财务报表报送与信息采集（企业会计准则一般企业）"), kEntry2},
        {QStringLiteral("财务报表报送与信息采集(企业会计准则一般企业)"), kEntry2},
        {QStringLiteral("不存在的准则"), kEntry1},
        {QString(), kEntry1},
    };
    for (const auto &c : cases) {
        MemoryPrefStore store;
        if (c.stored)
            store.setString(prefkeys::captureFinancialStandard, *c.stored);
        // A valid form type is stored beside each case, to show that falling back on the standard
        // leaves the other setting alone.
        store.setString(prefkeys::captureVatFormType, kSmallScale);
        const auto loaded = CaptureOptionsSettings::load(store);
        EXPECT_EQ(loaded.financialStandard, c.loaded)
            << c.stored.value_or("(absent)").toStdString();
        EXPECT_EQ(loaded.vatFormType, kSmallScale);
    }
}

TEST(CaptureSettingsTest, SaveStoresCanonicalTexts)
{
    MemoryPrefStore store;
    CaptureOptionsSettings{QStringLiteral("财务报表报送与信息采集（企业会计准则一般企业）"),
        QStringLiteral("nonsense")}
        .save(store);
    EXPECT_EQ(store.getString(prefkeys::captureFinancialStandard), kEntry2);
    EXPECT_EQ(store.getString(prefkeys::captureVatFormType),
        CaptureOptionsSettings::vatFormTypeOptions().front());
}

TEST(CaptureSettingsTest, RetrySettingsDefaultAndClamp)
{
    MemoryPrefStore store;
    auto loaded = CaptureRetrySettings::load(store);
    EXPECT_TRUE(loaded.autoRetryEnabled);
    EXPECT_EQ(loaded.maxRetries, 1);

    // The count is held between 0 and 5: 9 loads as 5, -2 as 0, and 3 is unchanged.
    for (const auto &[stored, want] : {std::pair{9, 5}, {-2, 0}, {3, 3}}) {
        store.setInt(prefkeys::crawlerAutoRetryMaxRetries, stored);
        EXPECT_EQ(CaptureRetrySettings::load(store).maxRetries, want) << stored;
    }
    // A number stored as text is not converted; the default of 1 applies.
    store.setString(prefkeys::crawlerAutoRetryMaxRetries, QStringLiteral("3"));
    EXPECT_EQ(CaptureRetrySettings::load(store).maxRetries, 1);

    // Saving limits the count as well, so the store itself holds 5 and not 7.
    CaptureRetrySettings{false, 7}.save(store);
    EXPECT_EQ(store.getBool(prefkeys::crawlerAutoRetryEnabled), false);
    EXPECT_EQ(store.getInt(prefkeys::crawlerAutoRetryMaxRetries), 5);
    loaded = CaptureRetrySettings::load(store);
    EXPECT_FALSE(loaded.autoRetryEnabled);
    EXPECT_EQ(loaded.maxRetries, 5);
}

} // namespace
} // namespace app
