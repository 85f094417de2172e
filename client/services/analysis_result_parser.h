// Report addresses in a task's result text, and the platform's web preview
// address of a stored file.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// At least one of the two is present.
struct FinalReportUrls
{
    std::optional<QString> completeUrl;
    std::optional<QString> briefUrl;
};

// The complete and brief report addresses of a result text: from the last JSON
// object in it that names one, else the whole trimmed text when it begins with
// http:// or https://; none otherwise.
std::optional<FinalReportUrls> extractFinalReportUrls(const QString &result);

// base (one trailing "/" dropped) + "/#/file-management/preview?url=" + the encoded
// file address + "&fileName=" + the encoded name.
QString buildMarkdownPreviewUrl(
    const QString &fileName, const QString &fileUrl, const QString &baseUrl);

// The complete top-level {...} objects of text, in the order they end; quotes
// start a string only inside an object; an object still open at the end is dropped.
QStringList _extractJsonObjects(const QString &text);

} // namespace app
