// Lets the client under test trust one fake server's self-signed certificate.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>

#include "fake_platform_server.h"

namespace app::testing {

// Adds server's certificate to the default TLS configuration, and nothing else new.
// Issuers are looked up by name, and every run's certificate has the same one:
// start from the system's list each time, never from the last test's.
inline void trustServerCertificate(const fake_platform::FakePlatformServer &server)
{
    static const QSslConfiguration systemTls = QSslConfiguration::defaultConfiguration();
    QSslConfiguration tls = systemTls;
    tls.addCaCertificates(
        QSslCertificate::fromData(QByteArray::fromStdString(server.certificatePem()), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(tls);
}

} // namespace app::testing
