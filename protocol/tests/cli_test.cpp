// qs-protocol, run as a separate process with its standard input from a file.
#include "quorva_support_protocol.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorva::protocol {
namespace {

// The result of one run. status stays -1 when the process could not be started or did not exit
// normally; out is its standard output and err its standard error.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Single-quotes text for a POSIX shell. Each ' becomes '\'' (close the quote, add an escaped
// quote, reopen), so it's becomes 'it'\''s'. All other bytes, spaces included, pass literally.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class QsProtocol : public ::testing::Test {
protected:
    // Tests in one process share this pid-based directory; SetUp and TearDown run around each test
    // in turn, so the in and err files are never used by two runs at once.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qs-protocol-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // popen reads in only one direction, so the input goes through a file and standard input is
    // redirected from it. Standard error also goes to a file and is read after the process ends,
    // while standard output comes through the pipe until fread returns 0.
    Outcome run(const std::vector<std::string>& args, const std::string& input = {}) {
        const auto in = dir_ / "in";
        const auto err = dir_ / "err";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // command runs.
        std::ofstream(in, std::ios::binary) << input;
        std::string command = shellQuoted(QS_PROTOCOL_EXE);
        for (const auto& arg : args) {
            command += " " + shellQuoted(arg);
        }
        command += " <" + shellQuoted(in) + " 2>" + shellQuoted(err);
        Outcome result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return result;
        }
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            result.out.append(buffer, count);
        }
        const int status = ::pclose(pipe);
        // When the process was ended by a signal, WIFEXITED is false and the status is recorded as
        // -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::stringstream errText;
        errText << std::ifstream(err, std::ios::binary).rdbuf();
        result.err = errText.str();
        return result;
    }

private:
    std::filesystem::path dir_;
};

// decode splits its input at LF only. An empty line is an empty packet (not JSON), and a CR before
// LF stays in the packet but is JSON whitespace, so that tap still passes. In the printed error
// text, a newline becomes \n and a backslash becomes \\, which keeps one result per line. The last
// line is decoded even without a final LF.
TEST_F(QsProtocol, DecodePrintsOneLinePerPacket) {
    const std::string input =
        R"({"v":1,"t":"tap","id":"a","x":0,"y":1})"
        "\n"
        "\n"  // empty packet
        R"({"v":1,"t":"tap","id":"a","x":0,"y":1})"
        "\r\n"  // CR belongs to the packet
        "{\"v\":1,\"t\":\"text\",\"id\":\"a\",\"value\":\"\xC3\x28\"}\n"
        R"({"v":1,"id":"a","t":"a\nb\\c"})"
        "\n"
        R"({"v":2})"
        "\n"
        R"({"v":1,"t":"mic","id":"a","on":true})";  // last line without a line feed
    const Outcome result = run({"decode"}, input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "ok tap\n"
              "error not JSON\n"
              "ok tap\n"
              "error not JSON\n"
              "error unknown type a\\nb\\\\c\n"
              "error unsupported version 2\n"
              "ok mic\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(QsProtocol, DecodeOfNoInputPrintsNothing) {
    const Outcome result = run({"decode"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
}

// The printed message is decoded to learn its random id, then compared byte for byte: the given
// fields follow the envelope in their given order, in compact form. Without a fields argument,
// only the envelope prefix is checked (rfind at position 0).
TEST_F(QsProtocol, MakePrintsAnEncodedMessage) {
    const Outcome result = run({"make", "ack", R"({"ref":"m-1","ok":false,"error":"busy"})"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    const std::string line = result.out.substr(0, result.out.size() - 1);
    const Parsed parsed = decodeMessage(line);
    ASSERT_TRUE(std::holds_alternative<ParsedOk>(parsed)) << line;
    const std::string id = std::get<ParsedOk>(parsed).id();
    EXPECT_EQ(line,
              R"({"v":1,"t":"ack","id":")" + id + R"(","ref":"m-1","ok":false,"error":"busy"})");

    const Outcome bare = run({"make", "file_request"});
    ASSERT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out.rfind(R"({"v":1,"t":"file_request","id":")", 0), 0u) << bare.out;
}

// The grants word is none, app, device or both. global needs device, so app alone is refused; mic
// needs no scope, so even none passes.
TEST_F(QsProtocol, GrantAnswersOkOrNotGranted) {
    struct Case {
        std::string type, grants, expected;
    };
    const Case cases[] = {
        {"tap", "none", "error not_granted\n"},
        {"tap", "app", "ok\n"},
        {"tap", "device", "ok\n"},
        {"global", "app", "error not_granted\n"},
        {"global", "both", "ok\n"},
        {"mic", "none", "ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.grants);
        const Outcome result = run({"grant", c.type, c.grants});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.expected);
    }
}

// Each bad call must give status 2, print nothing on standard output and show the usage line on
// standard error. The bad calls cover a wrong argument count, an unknown command, fields that are
// a list, text that is not JSON, and fields nested 1001 levels deep.
TEST_F(QsProtocol, BadArgumentsGiveUsageAndStatus2) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"decode", "extra"},
        {"make"},
        {"make", "tap", "[1]"},
        {"make", "tap", "{not json"},
        {"make", "tap", "{}", "extra"},
        {"make", "tap", R"({"deep":)" + std::string(1000, '[') + std::string(1000, ']') + "}"},
        {"grant", "tap"},
        {"grant", "tap", "all"},
    };
    for (const auto& args : bad) {
        std::string shown;
        for (const auto& arg : args) {
            // Each argument is cut to 40 characters so the 2000-bracket argument does not flood
            // the trace.
            shown += arg.substr(0, 40) + " ";
        }
        SCOPED_TRACE(shown);
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: qs-protocol"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace quorva::protocol
