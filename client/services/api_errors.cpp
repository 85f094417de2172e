// The user's words for a failed platform request.
#include "services/api_errors.h"

#include <QNetworkReply>

namespace app {

namespace {

// Turns a caught exception into Chinese advice for the user. Errors that are not HTTP failures
// give their own text; an HTTP failure with no status or with a non-zero network error is
// explained as a transport failure, and the others by status, with 500 and up tested before 404
// and the general refusal. The transport texts first try the network error code, then the
// failure's kind, and last a general sentence that quotes the detail.
QString transportFailure(const ApiHttpError &e)
{
    const QString detail
        = e.underlying && !e.underlying->isEmpty() ? *e.underlying : QString::fromUtf8(e.what());
    switch (QNetworkReply::NetworkError(e.networkError)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("无法连接平台服务（连接被拒绝）。请检查服务器地址和端口是否正确，"
                              "并确认平台服务已启动。");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到平台服务器（地址无法解析）。请检查服务器地址是否写对，"
                              "以及本机网络是否正常。");
    case QNetworkReply::TimeoutError:
    // Qt reports a request stopped by its transfer time-out as cancelled, so both codes read as a
    // time-out.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("连接平台服务超时。请检查网络连接和服务器地址后重试。");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("与平台的安全连接（HTTPS）失败，证书无效或不受信任。"
                              "请检查服务器地址是否正确。");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("平台服务中断了连接。请稍后重试；问题持续时请检查服务器地址。");
    default:
        break;
    }
    // Reached also with network error 0, when only the kind tells what went wrong.
    if (e.kind == QLatin1String("connectionTimeout") || e.kind == QLatin1String("receiveTimeout"))
        return QStringLiteral("连接平台服务超时。请检查网络连接和服务器地址后重试。");
    return QStringLiteral("无法连接平台服务（%1）。请检查网络连接和服务器地址后重试。").arg(detail);
}

} // namespace

QString describeRequestFailure(const std::exception &error)
{
    const auto *http = dynamic_cast<const ApiHttpError *>(&error);
    if (!http)
        return QString::fromUtf8(error.what());
    // A transport failure, also one that broke off a reply after its status.
    if (!http->status || http->networkError != 0)
        return transportFailure(*http);
    const int status = *http->status;
    if (status >= 500)
        return QStringLiteral("平台服务出错（HTTP %1），请稍后重试；问题持续时请联系平台管理员。")
            .arg(status);
    if (status == 404)
        return QStringLiteral("平台上没有这个接口（HTTP 404）。请检查服务器地址是否正确"
                              "（通常以 /api 结尾）。");
    return QStringLiteral("平台拒绝了请求（HTTP %1）。请检查服务器地址后重试。").arg(status);
}

} // namespace app
