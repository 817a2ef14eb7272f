/*
 * Checks that the devstack command-line parser returns either options or a UsageError. A full
 * argument set for an external LiveKit server, with its secret file, ICE file, flags and numeric
 * limits, lands in the matching fields. An empty command line leaves the external server, the
 * hooks, ICE-lite and both optional limits unset. Each incomplete or malformed argument set is
 * refused. Every command line goes through command(), which puts the program name first.
 */
#include "devstack_options.h"

#include <gtest/gtest.h>

namespace quorva::devstack {
namespace {

// Prepends the program name so that each test list reads like a full argument vector; an empty
// list yields just the name.
QStringList command(std::initializer_list<const char*> arguments) {
    QStringList list{QStringLiteral("quorva-devstack")};
    for (const char* argument : arguments) {
        list.append(QString::fromUtf8(argument));
    }
    return list;
}

TEST(DevstackOptionsTest, AnExternalLiveKitServerNeedsItsUrlKeyAndSecretFile) {
    const auto parsed = parseDevstackOptions(command(
        {"--livekit-url", "wss://livekit.example.com", "--livekit-api-key", "APIkey",
         "--livekit-api-secret-file", "/run/secrets/livekit", "--ice-servers-file", "/etc/ice.json",
         "--test-hooks", "--ice-lite", "--data-high-mark", "0", "--connect-timeout", "60"}));
    // get_if yields null when parsing produced a UsageError, so the ASSERT stops the test before
    // any field is read.
    const auto* options = std::get_if<DevstackOptions>(&parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->usesExternalLiveKit());
    EXPECT_EQ(options->livekitApiKey, QStringLiteral("APIkey"));
    EXPECT_EQ(options->livekitApiSecretFile, QStringLiteral("/run/secrets/livekit"));
    EXPECT_EQ(options->iceServersFile, QStringLiteral("/etc/ice.json"));
    EXPECT_TRUE(options->testHooks);
    EXPECT_TRUE(options->iceLite);
    // A high mark of zero is accepted and stored as 0, unlike a connect timeout of zero, which is
    // refused below.
    EXPECT_EQ(options->dataHighMark, 0);
    EXPECT_EQ(options->connectTimeout, std::chrono::seconds(60));

    const auto plain = parseDevstackOptions(command({}));
    ASSERT_TRUE(std::holds_alternative<DevstackOptions>(plain));
    EXPECT_FALSE(std::get<DevstackOptions>(plain).usesExternalLiveKit());
    EXPECT_FALSE(std::get<DevstackOptions>(plain).testHooks);
    EXPECT_FALSE(std::get<DevstackOptions>(plain).iceLite);
    // Both limits must be left unset when their options are not given.
    EXPECT_FALSE(std::get<DevstackOptions>(plain).dataHighMark);
    EXPECT_FALSE(std::get<DevstackOptions>(plain).connectTimeout);

    // Each list must give a UsageError: a URL without key and secret file, a key and secret file
    // without URL, a non-WebSocket scheme, a URL with no host, a negative or suffixed high mark,
    // and a zero or suffixed timeout.
    const std::initializer_list<const char*> refused[] = {
        {"--livekit-url", "ws://10.0.0.1:7880"},
        {"--livekit-api-key", "k", "--livekit-api-secret-file", "/s"},
        {"--livekit-url", "ftp://10.0.0.1", "--livekit-api-key", "k", "--livekit-api-secret-file",
         "/s"},
        {"--livekit-url", "ws://", "--livekit-api-key", "k", "--livekit-api-secret-file", "/s"},
        {"--data-high-mark", "-1"},
        {"--data-high-mark", "1MiB"},
        {"--connect-timeout", "0"},
        {"--connect-timeout", "15s"},
    };
    for (const auto& arguments : refused) {
        const auto result = parseDevstackOptions(command(arguments));
        // The joined command line is streamed so that a failure names the case that was wrongly
        // accepted.
        EXPECT_TRUE(std::holds_alternative<UsageError>(result))
            << command(arguments).join(u' ').toStdString();
    }
}

}  // namespace
}  // namespace quorva::devstack
