// The command line as the host reads it: what each option takes and what it
// refuses, past what a number parser would let through.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/cli/options.h"

namespace {

std::variant<host::Options, host::Failure> Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zendrel-host");
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return host::ParseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(Options, RatesAndTimeoutsArePlainDecimalsInRange) {
    struct Row {
        int line;
        std::vector<std::string> args;
        std::optional<double> hz;  // none: refused (when timeout is none too)
        std::optional<double> timeout;
    };
    const Row rows[] = {
        {__LINE__, {"--hz", "5"}, 5.0, 10.0},
        {__LINE__, {"--hz", "0.5"}, 0.5, 10.0},
        {__LINE__, {"--hz", "12."}, 12.0, 10.0},
        {__LINE__, {"--hz", "1000000"}, 1000000.0, 10.0},
        {__LINE__, {"--hz", "0.0000115741"}, 0.0000115741, 10.0},  // one frame a day
        {__LINE__, {"--hz", "0.0000115740"}, std::nullopt, std::nullopt},  // a little slower
        {__LINE__, {"--hz", " 5"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "5 "}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "+5"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "0x1p3"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "1e-300"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "1e-5"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "1e3"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", ".5"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "0"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "0.0"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "1000000.1"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "infinity"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", ""}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "0.001"}, std::nullopt, 0.001},
        {__LINE__, {"--timeout", "86400"}, std::nullopt, 86400.0},
        {__LINE__, {"--timeout", "2.5", "--hz", "60"}, 60.0, 2.5},
        {__LINE__, {"--timeout", "0.0009"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "86400.001"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", " 1"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "-1"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "1e1"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "0x10"}, std::nullopt, std::nullopt},
        {__LINE__, {"--timeout", "nan"}, std::nullopt, std::nullopt},
        // In range each, but paced to outlast the clock's arithmetic.
        {__LINE__, {"--hz", "0.0000115741", "--frames", "2147483647"}, std::nullopt, std::nullopt},
        {__LINE__, {"--hz", "0.0000115741", "--frames", "36500"}, 0.0000115741, 10.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        const auto parsed = Parse(row.args);
        if (!row.hz && !row.timeout) {
            ASSERT_TRUE(std::holds_alternative<host::Failure>(parsed));
            const auto &failure = std::get<host::Failure>(parsed);
            EXPECT_EQ(failure.code, host::ExitCode::Usage);
            EXPECT_NE(failure.message.find(row.args[0]), std::string::npos) << failure.message;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<host::Options>(parsed)) << std::get<host::Failure>(parsed).message;
        const auto &options = std::get<host::Options>(parsed);
        EXPECT_EQ(options.hz, row.hz);
        EXPECT_EQ(options.timeoutSeconds, *row.timeout);
    }
}

// The 2001st frame is the demo module's schedule, not the host's: the help
// must not present it as a rule of the host.
TEST(Options, HelpGivesTheRangesAndCallsTheScheduleTheDemos) {
    const std::string help = host::HelpText("/built/driver_zendrel.so");
    EXPECT_NE(help.find("--frames N  run N server frames, 0 to 2147483647 (default 2100)"), std::string::npos) << help;
    EXPECT_NE(help.find("from 0.0000115741 (one a day)\n              to 1000000"), std::string::npos) << help;
    EXPECT_NE(help.find("0.001 to 86400 (default 10)"), std::string::npos) << help;
    EXPECT_NE(help.find("suits the demo module built here, which announces its controller on\nframe 2001"),
              std::string::npos)
        << help;
    EXPECT_EQ(help.find("appears on frame 2001"), std::string::npos) << help;
}

}  // namespace
