// What the capture tab state's source files share: its fixed texts and the
// readers of worker event data.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "screens/capture_rules.h"
#include "services/json_value.h"

namespace app::capture_state {

inline const QString kInitialProgressTitle = QStringLiteral("正在准备采集环境");
inline const QString kInitialProgressMessage
    = QStringLiteral("正在检查本机采集浏览器，未启动时将自动打开。");
inline const QString kNoFolder = QStringLiteral("本次任务的输出目录不可用，请重新创建采集任务");
inline const QString kRetryStillEmpty
    = QStringLiteral("调整后的条件仍未获取到数据，已更新查询原因和截图");
inline const QString kSubmitted = QStringLiteral("平台任务已提交");
inline const QString kReportName = QStringLiteral("eight_stage_cdp_report.json");
inline const QString kTaxpayerName = QStringLiteral("taxpayer_info.json");

// A present, non-null member of an event's data, else null.
inline const Json *member(const Json &data, const char *key)
{
    if (!data.is_object())
        return nullptr;
    const auto it = data.find(key);
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

inline QString textOf(const Json &data, const char *key, const QString &fallback)
{
    const Json *v = member(data, key);
    return v && v->is_string() ? qstr(v->get<std::string>()) : fallback;
}

inline std::optional<qint64> intOf(const Json &data, const char *key)
{
    const Json *v = member(data, key);
    if (v && v->is_number_integer())
        return v->get<qint64>();
    if (v && v->is_number_float() && v->get<double>() == double(qint64(v->get<double>())))
        return qint64(v->get<double>());
    return std::nullopt;
}

// The integer items of a list member, or none when the member is absent.
inline std::optional<std::set<int>> intListOf(const Json &data, const char *key)
{
    const Json *v = member(data, key);
    if (!v || !v->is_array())
        return std::nullopt;
    std::set<int> out;
    for (const Json &item : *v)
        if (item.is_number_integer())
            out.insert(item.get<int>());
    return out;
}

inline QString stampOf(const QDateTime &at)
{
    return at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

inline QString joinedTitles(const std::vector<const CaptureBlock *> &blocks)
{
    return blockTitles(blocks);
}

// The text of a JSON value for the taxpayer map: texts as they are, null kept.
inline Json textValue(const Json &value)
{
    if (value.is_null())
        return nullptr;
    return jsonTextForm(value);
}

inline bool blank(const Json *value)
{
    return value == nullptr || value->is_null()
        || (value->is_string() && qstr(value->get<std::string>()).trimmed().isEmpty());
}

} // namespace app::capture_state
