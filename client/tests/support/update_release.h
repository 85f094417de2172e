// Releases as the update tests publish them: an installer's bytes and its digest.
#pragma once

#include <QCryptographicHash>
#include <string>

#include "services/update_service.h"

namespace app::testing {

inline std::string sha256Hex(const std::string &bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Version 1.0.12 at url, with the digest of bytes.
inline ClientUpdate releaseOf(const std::string &url, const std::string &bytes)
{
    ClientUpdate update;
    update.version = QStringLiteral("1.0.12");
    update.downloadUrl = QString::fromStdString(url);
    update.sha256 = QString::fromStdString(sha256Hex(bytes));
    return update;
}

} // namespace app::testing
