// The module log's formatting: a line with no conversion is copied rather
// than formatted, and must reach the sink exactly as formatting would have
// made it, cut at 1023 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/module_log.h"

namespace {

class RecordingLog final : public vr::IDriverLog {
public:
    void Log(const char *pchLogMessage) override { lines.emplace_back(pchLogMessage); }
    std::vector<std::string> lines;
};

class LogFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        DetachDriverLog();
        ASSERT_TRUE(AttachDriverLog(&sink));
    }
    void TearDown() override { DetachDriverLog(); }

    RecordingLog sink;
};

TEST_F(LogFormatTest, FixedTextsArriveWholeAndLongOnesAreCutAt1023) {
    const std::string fill1022(1022, 'a'), fill1023(1023, 'b'), fill1024(1024, 'c'), fill3000(3000, 'd');
    // A '%' after the cut is never reached, so it cannot change the line.
    const std::string percentPastCut = std::string(1023, 'e') + "%d";
    const struct {
        int line;
        std::string text;
        std::string expected;
    } cases[] = {
        {__LINE__, "", ""},
        {__LINE__, "CSampleDeviceDriver::PowerOff\n", "CSampleDeviceDriver::PowerOff\n"},
        {__LINE__, fill1022, fill1022},
        {__LINE__, fill1023, fill1023},
        {__LINE__, fill1024, std::string(1023, 'c')},
        {__LINE__, fill3000, std::string(1023, 'd')},
        {__LINE__, percentPastCut, std::string(1023, 'e')},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.line);
        sink.lines.clear();
        WriteDriverLog("%s", each.text.c_str());
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
        WriteDriverLog(each.text.c_str());  // NOLINT: a fixed text, as the module's own are
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        ASSERT_EQ(sink.lines.size(), 2u);
        EXPECT_EQ(sink.lines[0], each.expected) << "formatted";
        EXPECT_EQ(sink.lines[1], each.expected) << "copied";
    }
}

// The copy looks for a '%' many bytes a step: one anywhere in a text, in a
// first step, a middle one or a last that overlaps, must still be formatted.
TEST_F(LogFormatTest, APercentAnywhereIsFormattedAndTextsOfEveryLengthAreCopiedWhole) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    for (std::size_t length = 1; length <= 50; ++length) {
        std::string text;
        for (std::size_t at = 0; at < length; ++at) text += static_cast<char>('A' + at % 26);
        sink.lines.clear();
        WriteDriverLog(text.c_str());  // NOLINT: a fixed text, as the module's own are
        ASSERT_EQ(sink.lines, std::vector<std::string>{text}) << "copied, length " << length;
        for (std::size_t at = 0; at + 1 < length; ++at) {
            std::string escaped = text, expected = text;
            escaped.replace(at, 2, "%%");
            expected.replace(at, 2, "%");
            sink.lines.clear();
            WriteDriverLog(escaped.c_str());  // NOLINT: as above
            ASSERT_EQ(sink.lines, std::vector<std::string>{expected}) << "'%%' at " << at << " of " << length;
        }
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

TEST_F(LogFormatTest, ConversionsAreStillFormatted) {
    WriteDriverLog("frame %d of %s\n", 7, "ten");
    WriteDriverLog("100%% sure\n");
    WriteDriverLog("%s", std::string(2000, 'x').c_str());
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], "frame 7 of ten\n");
    EXPECT_EQ(sink.lines[1], "100% sure\n");
    EXPECT_EQ(sink.lines[2], std::string(1023, 'x'));
}

}  // namespace
