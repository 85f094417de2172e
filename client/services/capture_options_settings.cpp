#include "services/capture_options_settings.h"

#include <algorithm>

namespace app {

const QStringList &CaptureOptionsSettings::financialStandardOptions()
{
    // The portal's own spellings: entries 2 and 5 close with an ASCII bracket.
    static const QStringList options = {
        QStringLiteral("财务报表报送与信息采集（小企业会计准则）"),
        QStringLiteral("财务报表报送与信息采集（企业会计准则一般企业)"),
        QStringLiteral("财务报表报送与信息采集（企业会计制度）"),
        QStringLiteral("财务报表报送与信息采集（企业会计准则金融企业）"),
        QStringLiteral("财务报表报送与信息采集（政府会计制度)"),
        QStringLiteral("财务报表报送与信息采集（其他会计制度）"),
        QStringLiteral("民间非营利组织会计制度财务报表报送与信息采集"),
        QStringLiteral("事业单位会计制度财务报表报送与信息采集"),
        QStringLiteral("中小学校会计制度财务报表报送与信息采集"),
        QStringLiteral("高等学校会计制度财务报表报送与信息采集"),
        QStringLiteral("银行类金融企业财务报表报送与信息采集"),
        QStringLiteral("证券类金融企业财务报表报送与信息采集"),
        QStringLiteral("保险类金融企业财务报表报送与信息采集"),
        QStringLiteral("担保类金融企业财务报表报送与信息采集"),
        QStringLiteral("金融控股集团公司类金融企业财务报表报送与信息采集"),
        QStringLiteral("金融资产管理公司类金融企业财务报表报送与信息采集"),
        QStringLiteral("企业会计准则（商业银行）财务报表报送与信息采集"),
        QStringLiteral("企业会计准则（证券公司）财务报表报送与信息采集"),
        QStringLiteral("企业会计准则（保险公司）财务报表报送与信息采集"),
        QStringLiteral("企业会计准则（典当企业）财务报表报送与信息采集"),
        QStringLiteral("企业会计准则（担保企业会计核算办法）财务报表报送与信息采集"),
        QStringLiteral("个体工商户财务报表报送与信息采集"),
        QStringLiteral("企业集团合并财务报表报送与信息采集"),
        QStringLiteral("工会会计制度财务报表报送与信息采集"),
        QStringLiteral("农民专业合作社财务会计制度财务报表报送与信息采集"),
    };
    return options;
}

const QStringList &CaptureOptionsSettings::vatFormTypeOptions()
{
    static const QStringList options = {
        QStringLiteral("BDA0610606《增值税及附加税费申报表（一般纳税人适用）》"),
        QStringLiteral("BDA0610611《增值税及附加税费申报表（小规模纳税人适用）》"),
    };
    return options;
}

QString CaptureOptionsSettings::_normalizeBrackets(QString text)
{
    text.replace(u'(', QStringLiteral("（"));
    text.replace(u')', QStringLiteral("）"));
    return text;
}

QString CaptureOptionsSettings::_canonical(
    const QString &value, const QStringList &options, const QString &fallback)
{
    if (options.contains(value))
        return value;
    const QString normalized = _normalizeBrackets(value);
    for (const auto &option : options)
        if (_normalizeBrackets(option) == normalized)
            return option;
    return fallback;
}

namespace {
QString loadOption(const PrefStore &store, const QString &key, const QStringList &options)
{
    const auto stored = store.getString(key);
    if (!stored)
        return options.front();
    return CaptureOptionsSettings::_canonical(*stored, options, options.front());
}
} // namespace

CaptureOptionsSettings CaptureOptionsSettings::load(const PrefStore &store)
{
    return {loadOption(store, prefkeys::captureFinancialStandard, financialStandardOptions()),
        loadOption(store, prefkeys::captureVatFormType, vatFormTypeOptions())};
}

void CaptureOptionsSettings::save(PrefStore &store) const
{
    const auto &fin = financialStandardOptions();
    const auto &vat = vatFormTypeOptions();
    store.setString(
        prefkeys::captureFinancialStandard, _canonical(financialStandard, fin, fin.front()));
    store.setString(prefkeys::captureVatFormType, _canonical(vatFormType, vat, vat.front()));
}

namespace {
int clampRetries(qint64 n)
{
    return static_cast<int>(std::clamp<qint64>(n, 0, 5));
}
} // namespace

CaptureRetrySettings CaptureRetrySettings::load(const PrefStore &store)
{
    return {store.getBool(prefkeys::crawlerAutoRetryEnabled).value_or(true),
        clampRetries(store.getInt(prefkeys::crawlerAutoRetryMaxRetries).value_or(1))};
}

void CaptureRetrySettings::save(PrefStore &store) const
{
    store.setBool(prefkeys::crawlerAutoRetryEnabled, autoRetryEnabled);
    store.setInt(prefkeys::crawlerAutoRetryMaxRetries, clampRetries(maxRetries));
}

} // namespace app
