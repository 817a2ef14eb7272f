/*
 * Tests that loadOrCreateApiSecret creates a random hex secret and any missing parent directory,
 * both readable only by the owner, and returns the same secret on later calls. It checks that a
 * new path gets a different secret and that an existing empty file throws CredentialsError.
 */
#include "rtc/credentials.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorva::devstack {
namespace {

// Returns only the permission bits, or 0 when stat fails, so a missing path never matches an
// expected mode.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

TEST(CredentialsTest, CreatesAPrivateSecretOnceAndReusesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("data/livekit-api-secret"));

    const QByteArray first = loadOrCreateApiSecret(file);
    EXPECT_EQ(first.size(), 64);  // 32 random bytes, hex
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("data"))), 0700);
    EXPECT_EQ(loadOrCreateApiSecret(file), first);

    QTemporaryDir other;
    // A fresh directory must get a newly generated secret, not one reused from another path.
    EXPECT_NE(loadOrCreateApiSecret(other.filePath(QStringLiteral("s"))), first);
}

TEST(CredentialsTest, RefusesAnEmptySecretFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty"));
    // Creates a zero-length file so the secret file exists but is empty.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(loadOrCreateApiSecret(file), CredentialsError);
}

}  // namespace
}  // namespace quorva::devstack
