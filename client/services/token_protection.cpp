// The session fallback over the system's token protection.
#include "services/token_protection.h"

#include <QDebug>
#include <QRandomGenerator>
#include <exception>

#ifdef Q_OS_WIN
#include "services/dpapi_protect.h"
#else
#include "services/keychain_protector.h"
#endif

namespace app {

namespace {
// A colon is no Base64 character and the keychain form starts with "v1:", so a sealed value is not
// mistaken for a session handle.
const QString kSessionPrefix = QStringLiteral("session:");

#ifdef Q_OS_WIN
// Windows data protection; the sealed bytes are stored as Base64.
class DpapiProtector final : public TokenProtector
{
public:
    QString protect(const QString &clear) const override
    {
        const auto sealed = dpapi::protect(clear.toStdString());
        if (!sealed)
            throw std::runtime_error("Windows data protection failed");
        return QString::fromLatin1(QByteArray::fromStdString(*sealed).toBase64());
    }
    std::optional<QString> unprotect(const QString &stored) const override
    {
        // Decoding is strict: a stray character makes the value unreadable instead of being
        // skipped.
        const auto bytes = QByteArray::fromBase64Encoding(
            stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        const auto clear = dpapi::unprotect(bytes.decoded.toStdString());
        if (!clear)
            return std::nullopt;
        return QString::fromStdString(*clear);
    }
};
#endif
} // namespace

// system may be null; protect() then keeps every text for the session only.
SessionFallbackProtector::SessionFallbackProtector(std::unique_ptr<TokenProtector> system)
    : system_(std::move(system))
{ }

SessionFallbackProtector::~SessionFallbackProtector() = default;

// Tries the system's protection on each call, so sealing resumes once it works again. When it
// fails, the clear text stays in memory and the caller gets a handle to store in its place, not an
// exception.
QString SessionFallbackProtector::protect(const QString &clear) const
{
    QString reason = QStringLiteral("no protection on this system");
    if (system_) {
        try {
            return system_->protect(clear);
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        }
    }
    // The warning is given for the first failure only; later ones fall back silently.
    if (!warned_) {
        warned_ = true;
        qWarning().noquote() << QStringLiteral(
            "Token protection unavailable (%1): the login is not "
            "remembered after the client ends.")
                                    .arg(reason);
    }
    // 128 bits from the system's generator make a clash between handles practically impossible,
    // also with one left in the store by an earlier run. The hex parts are not padded, which is
    // harmless because a handle is only looked up whole.
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    const QString handle
        = kSessionPrefix + QString::number(random[0], 16) + QString::number(random[1], 16);
    session_[handle] = clear;
    return handle;
}

std::optional<QString> SessionFallbackProtector::unprotect(const QString &stored) const
{
    // The prefix decides who answers: handles are looked up in memory and never reach the system's
    // protector, which could not open them.
    if (stored.startsWith(kSessionPrefix)) {
        const auto it = session_.find(stored);
        if (it == session_.end())
            return std::nullopt; // a handle of an earlier run
        return it->second;
    }
    // Without a system protector a sealed value reads as none, as if no token were stored.
    return system_ ? system_->unprotect(stored) : std::nullopt;
}

std::unique_ptr<TokenProtector> systemTokenProtector()
{
#ifdef Q_OS_WIN
    return std::make_unique<DpapiProtector>();
#else
    return std::make_unique<KeychainProtector>();
#endif
}

std::unique_ptr<TokenProtector> makeTokenProtector()
{
    // Callers get the system's protector wrapped in the fallback, so a failing secret service or
    // Windows data protection does not stop a login from being used in this run.
    return std::make_unique<SessionFallbackProtector>(systemTokenProtector());
}

} // namespace app
