// Sealing tokens with a key from the desktop secret service.
#include "services/keychain_protector.h"

#include <QEventLoop>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>
#include <memory>
#include <stdexcept>

namespace app {

namespace {

// The entry's name within the service given to the constructor; a key stored under another name
// would not be found, and values sealed with it could not be opened.
const QString kKeyName = QStringLiteral("token-key");
const QString kFormPrefix = QStringLiteral("v1:");
// The sizes follow the cipher: AES-256 takes a 32-byte key, and 12 bytes is the nonce length GCM
// uses when none is set, as here. unprotect() cuts stored values by these numbers, so changing one
// makes existing values unreadable.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Runs a keychain job to its end on a local event loop.
void runJob(QKeychain::Job &job)
{
    // The jobs live on the stack of key(), which reads their error and data after the loop, so
    // they must not delete themselves.
    job.setAutoDelete(false);
    job.setInsecureFallback(false); // never a clear-text file in place of the service
    QEventLoop loop;
    // Connected before the start so that the end of the job cannot be missed. While it waits, the
    // loop also delivers the thread's other events.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("cipher context unavailable");
    return ctx;
}

const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

} // namespace

KeychainProtector::KeychainProtector(QString service) : service_(std::move(service)) { }

// Answers from memory once a key is known, else reads the stored one, and makes a new one only
// when the service reports that no entry exists. The error text is set only when none is returned.
std::optional<QByteArray> KeychainProtector::key(bool create, QString *error) const
{
    if (key_)
        return key_;
    QKeychain::ReadPasswordJob read(service_);
    read.setKey(kKeyName);
    runJob(read);
    if (read.error() == QKeychain::NoError && read.binaryData().size() == kKeyBytes) {
        key_ = read.binaryData();
        return key_;
    }
    // A failed read or a key of the wrong size ends here even with create set: writing a new key
    // over it would make every value sealed earlier unreadable. A read without an error gets this
    // far only because of its size.
    if (read.error() != QKeychain::EntryNotFound || !create) {
        *error = read.error() == QKeychain::NoError ? QStringLiteral("stored key is malformed")
                                                    : read.errorString();
        return std::nullopt;
    }
    QByteArray fresh(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.data()), kKeyBytes) != 1) {
        *error = QStringLiteral("no random bytes");
        return std::nullopt;
    }
    QKeychain::WritePasswordJob write(service_);
    write.setKey(kKeyName);
    write.setBinaryData(fresh);
    runJob(write);
    if (write.error() != QKeychain::NoError) {
        *error = write.errorString();
        return std::nullopt;
    }
    // Remembered only after the service has kept it; otherwise tokens could be sealed with a key
    // that is gone when the process ends.
    key_ = fresh;
    return key_;
}

QString KeychainProtector::protect(const QString &clear) const
{
    QString error;
    const auto k = key(true, &error);
    if (!k)
        throw std::runtime_error("secret service unavailable: " + error.toStdString());

    const QByteArray plain = clear.toUtf8();
    // Each call draws a new nonce, because GCM loses its protection when a nonce repeats under one
    // key. Sealing the same text twice therefore gives different stored values.
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceBytes) != 1)
        throw std::runtime_error("no random bytes");
    // GCM ciphertext is as long as the plain text, and the tag goes behind it. A 20-byte token
    // needs 36 bytes here, 48 with the nonce, which is 64 Base64 characters and 67 with the
    // prefix.
    QByteArray cipher(plain.size() + kTagBytes, '\0');
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    auto ctx = newContext();
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*k), bytes(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &len, bytes(plain), plain.size()) != 1)
        throw std::runtime_error("sealing failed");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1)
        throw std::runtime_error("sealing failed");
    total += len;
    // The tag exists only after the final step; it is written directly behind the ciphertext,
    // where unprotect() looks for it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + total) != 1)
        throw std::runtime_error("sealing failed");
    cipher.resize(total + kTagBytes);
    return kFormPrefix + QString::fromLatin1((nonce + cipher).toBase64());
}

std::optional<QString> KeychainProtector::unprotect(const QString &stored) const
{
    if (!stored.startsWith(kFormPrefix))
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(
        stored.mid(kFormPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray *decoded = &result.decoded;
    // Fewer than 28 bytes cannot hold a nonce and a tag. Exactly 28 is valid: it is the sealed
    // form of an empty text.
    if (!result || decoded->size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    QString error;
    // Reading never creates a key, since a new one could not open a value that is already sealed.
    const auto k = key(false, &error);
    if (!k)
        return std::nullopt;
    const QByteArray nonce = decoded->left(kNonceBytes);
    const QByteArray cipher = decoded->mid(kNonceBytes, decoded->size() - kNonceBytes - kTagBytes);
    QByteArray tag = decoded->right(kTagBytes);
    QByteArray plain(cipher.size() + 1, '\0'); // +1: never a zero-length buffer
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    auto ctx = newContext();
    int len = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*k), bytes(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, bytes(cipher), cipher.size()) != 1)
        return std::nullopt;
    total = len;
    // The expected tag must be set before the final step, which compares it. Until that succeeds
    // the decrypted bytes are unverified, so they are not returned earlier.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return std::nullopt; // tampered, or sealed with another key
    total += len;
    // The length comes from total, not from the buffer, which is one byte longer than the text.
    return QString::fromUtf8(plain.constData(), total);
}

} // namespace app
