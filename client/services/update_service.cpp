/*
 * Fetches the latest release record, downloads its installer into a new temporary folder, compares
 * a file's digest with an expected one and launches the installer detached. The steps are separate
 * calls joined by the caller: checkLatest gives a ClientUpdate, downloadInstaller turns one into a
 * path, and verifySha256 and installAndRestart each take a path. Neither the download nor the
 * start checks the digest, so verifySha256 has to be called between them. Both network calls
 * answer through callbacks and refuse addresses that are not https before anything is sent.
 */
#include "services/update_service.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

namespace app {
namespace {

// A present text trimmed; absent or null gives "", another kind refuses the record.
QString textField(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string("update field ") + key + " is not text");
    // A text of blanks only becomes "" here, so isUsable() counts it as missing.
    return qstr(it->get<std::string>()).trimmed();
}

bool isHttpsUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid()
        && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !parsed.host().isEmpty();
}

// Digit texts without leading zeros compare by length, then as text: no overflow.
int compareNumbers(const QString &a, const QString &b)
{
    // The longer text is the larger number: "10" beats "9" by length, where a plain text
    // comparison would put "10" first.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

void debugLine(const QString &line)
{
    qDebug().noquote() << line;
}

} // namespace

ClientUpdate ClientUpdate::fromJson(const Json &record)
{
    ClientUpdate update;
    update.version = textField(record, "version");
    update.downloadUrl = textField(record, "download_url");
    update.sha256 = textField(record, "sha256");
    update.releaseNotes = textField(record, "release_notes");
    // Checked for its kind and then dropped, since ClientUpdate has no member for it; a number
    // here still refuses the whole record.
    const auto published = record.find("published_at");
    if (published != record.end() && !published->is_null() && !published->is_string())
        throw std::invalid_argument("update field published_at is not text");
    return update;
}

UpdateService::UpdateService(ApiService &apiService)
    : apiService_(apiService),
      starter_([](const QString &program, const QStringList &arguments, QString *error) {
          QProcess process;
          process.setProgram(program);
          process.setArguments(arguments);
          // The installer has to outlive this client, which it closes, so it must not be a child
          // that ends with the QProcess object.
          if (process.startDetached())
              return true;
          *error = process.errorString();
          return false;
      }),
      preventClose_([](bool) {}),
      temporaryRoot_(QDir::tempPath())
{ }

void UpdateService::checkLatest(const QObject *context, Done<std::optional<ClientUpdate>> done)
{
    done = boundTo(context, std::move(done));
    using Out = Result<std::optional<ClientUpdate>>;
    if (!isHttpsUrl(apiService_.baseUrl())) {
        debugLine(QStringLiteral("检查更新失败: 平台地址不是 HTTPS，不能安全更新"));
        // Answered from the event loop, so done does not run before checkLatest has returned.
        QTimer::singleShot(0, [done] { done(Out::ok(std::nullopt)); });
        return;
    }
    ApiRequest request;
    request.path = QStringLiteral("/client/updates/latest");
    apiService_.send(std::move(request), context, [done](Result<ApiReply> reply) {
        try {
            const Json &body = reply.value().data;
            if (!body.is_object())
                return done(Out::ok(std::nullopt));
            const auto version = body.find("version");
            const auto data = body.find("data");
            // The release may be the reply body itself or sit under "data". A version at the top
            // wins: {"data": {"version": "1.0.12"}} is read from data, but with a top-level
            // "version" beside it the body is read instead.
            const bool fromData = (version == body.end() || version->is_null())
                && data != body.end() && data->is_object();
            const ClientUpdate update = ClientUpdate::fromJson(fromData ? *data : body);
            done(Out::ok(update.isUsable() ? std::optional(update) : std::nullopt));
        } catch (const ApiHttpError &e) {
            debugLine(QStringLiteral("检查更新失败: %1 %2")
                          .arg(e.status ? QString::number(*e.status) : QStringLiteral("null"),
                              QString::fromUtf8(e.what())));
            done(Out::ok(std::nullopt));
        } catch (const std::exception &e) {
            debugLine(QStringLiteral("检查更新失败: ") + QString::fromUtf8(e.what()));
            done(Out::ok(std::nullopt));
        }
    });
}

bool UpdateService::isSecureAddress(const QString &url)
{
    return isHttpsUrl(url);
}

std::optional<std::array<QString, 3>> UpdateService::_parseVersion(const QString &text)
{
    // No Unicode classes: \d is ASCII digits only here.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    std::array<QString, 3> parts;
    for (int i = 0; i < 3; ++i) {
        QString digits = match.captured(i + 1);
        // The last digit is kept, so "007" becomes "7" and "000" becomes "0", not an empty text.
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        parts[static_cast<size_t>(i)] = digits;
    }
    return parts;
}

bool UpdateService::isNewerAvailable(const QString &version)
{
    const auto candidate = _parseVersion(version);
    const auto current = _parseVersion(kClientVersion);
    if (!candidate || !current)
        return false;
    // The first differing group decides. Against "1.0.11", "1.0.9" loses in the third group and
    // "1.1.0" wins in the second; equal versions fall through to false.
    for (size_t i = 0; i < 3; ++i) {
        const int order = compareNumbers((*candidate)[i], (*current)[i]);
        if (order != 0)
            return order > 0;
    }
    return false;
}

QString UpdateService::installerFileName(const QString &version)
{
    return QStringLiteral("QuillmereSetup-") + version + QStringLiteral(".exe");
}

void UpdateService::downloadInstaller(const ClientUpdate &update,
    std::function<void(qint64, qint64)> progress, const QObject *context, Done<QString> done)
{
    done = boundTo(context, std::move(done));
    const auto failLater = [done](const QString &message) {
        QTimer::singleShot(
            0, [done, message] { done(Result<QString>::fail(std::runtime_error(u8(message)))); });
    };
    // The address is completed first, so the https test sees exactly what will be requested.
    const QString url = apiService_.buildFullUrl(update.downloadUrl);
    if (!isHttpsUrl(url))
        return failLater(QStringLiteral("安装包地址不是 HTTPS，已拒绝下载"));
    // The version names the file, so it must be a plain version and nothing else.
    const auto version = _parseVersion(update.version);
    if (!version)
        return failLater(QStringLiteral("更新版本号无效: ") + update.version);

    // A folder of our own, never a name the address chose: nothing else can be
    // overwritten, and nothing planted beside it is started.
    QTemporaryDir folder(QDir(temporaryRoot_).filePath(QStringLiteral("QuillmereUpdate-XXXXXX")));
    if (!folder.isValid())
        return failLater(QStringLiteral("无法创建临时文件夹: ") + folder.errorString());
    // The folder object dies when this function returns, while the download may still be running.
    // From here the failure branch below removes the folder; after a success it stays, because the
    // installer is started from it.
    folder.setAutoRemove(false);
    const QString destination = QDir(folder.path()).filePath(installerFileName(update.version));

    ApiRequest request;
    request.path = url;
    request.downloadTo = destination;
    request.progress = std::move(progress);
    apiService_.send(
        std::move(request), context, [done, folderPath = folder.path()](Result<ApiReply> reply) {
            if (!reply.isOk()) {
                QDir(folderPath).removeRecursively();
                return done(Result<QString>::fail(reply.error()));
            }
            done(Result<QString>::ok(qstr(reply.value().data.get<std::string>())));
        });
}

bool UpdateService::verifySha256(const QString &file, const QString &expected)
{
    if (expected.isEmpty())
        return false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error part way gives false, so the digest of half a file is not compared.
    if (!hash.addData(&input))
        return false;
    // toHex() gives lower-case digits, so only the expected text needs lowering. Blanks around it
    // are not trimmed here; fromJson has done that for a fetched release.
    return QString::fromLatin1(hash.result().toHex()) == expected.toLower();
}

void UpdateService::installAndRestart(const QString &file)
{
    // Must come before the start: the installer may ask this client to close as soon as it runs.
    // After a successful start prevention stays off.
    preventClose_(false);
    QString error;
    const QStringList arguments{QStringLiteral("/SILENT"), QStringLiteral("/CLOSEAPPLICATIONS"),
        QStringLiteral("/FORCECLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS")};
    if (!starter_(file, arguments, &error)) {
        preventClose_(true);
        throw std::runtime_error(u8(QStringLiteral("无法启动安装程序: ") + error));
    }
}

} // namespace app
