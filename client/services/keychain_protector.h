// Token protection through the desktop secret service (QtKeychain): the tokens
// are sealed with a per-user key that only the secret service holds.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "services/preferences.h"

namespace app {

// AES-256-GCM with a random 32-byte key kept in the secret service under
// (service, "token-key"), created on the first protect(). The stored form is
// "v1:" + Base64(nonce | ciphertext | tag). protect() throws std::runtime_error
// when the secret service cannot give or keep the key; unprotect() gives none
// for anything it cannot open. Calls block on the secret service (once per
// process: the key is kept in memory afterwards).
class KeychainProtector : public TokenProtector
{
public:
    explicit KeychainProtector(QString service = QStringLiteral("Quillmere"));

    QString protect(const QString &clear) const override;
    std::optional<QString> unprotect(const QString &stored) const override;

private:
    // The key, read (and, with create, made and kept) once; none when unavailable.
    std::optional<QByteArray> key(bool create, QString *error) const;

    QString service_;
    mutable std::optional<QByteArray> key_;
};

} // namespace app
