// The progress line as a terminal receives it: one row, cut to the width,
// redrawn only when it changed, however long the device's serial.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <termios.h>
#endif

#include "host/platform/terminal.h"
#include "host/render/progress.h"
#include "host/tests/pseudo_terminal.h"

namespace {

// A serial as long as a module may send, with a wide character early on.
const std::string kHugeSerial = "Zen\xe2\x82\xac" + std::string(std::size_t{10} * 1024 * 1024, 'x');

// Columns a terminal gives the text, counting any non-ASCII character as two.
std::size_t Columns(const std::string &text) {
    std::size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) ++columns;
        if (byte >= 0xC0) columns += 2;
    }
    return columns;
}

std::string Drawn(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    return text;
}

// Not a terminal, so no width to ask: the line keeps to 80 columns.
TEST(ProgressLine, UnknownWidthKeepsToEightyColumns) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(host::TakesEscapes(file));
    EXPECT_EQ(host::TerminalColumns(file), 0);
    {
        host::ProgressLine progress(true, file);
        progress.Show(2001, 2100, 0.1, host::ProgressDeviceLabel(kHugeSerial, 1));
    }
    const std::string text = Drawn(file);
    std::fclose(file);
    ASSERT_GE(text.size(), 7u);
    EXPECT_EQ(text.substr(0, 42), "\rframe 2001/2100  0.1 s left  device: \"Zen");
    const std::string line = text.substr(1, text.find("\x1b[K") - 1);
    EXPECT_EQ(Columns(line), 79u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), "...");
    EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << "erased when it goes";
}

TEST(ProgressLine, OffMeansNothingIsWritten) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        host::ProgressLine progress(false, file);
        progress.Show(1, 1, 0.0, "none yet");
        progress.Erase();
    }
    EXPECT_EQ(Drawn(file), "");
    std::fclose(file);
}

// However long the serial, the label is no longer than a terminal is wide.
TEST(ProgressLine, LabelOfAHugeSerialIsBounded) {
    const std::string label = host::ProgressDeviceLabel(kHugeSerial, 7);
    EXPECT_LE(label.size(), 1100u);
    EXPECT_EQ(label.substr(0, 7), "\"Zen\xe2\x82\xac");
    EXPECT_EQ(label.substr(label.size() - 18), "...\" (object id 7)");
    EXPECT_EQ(host::ProgressDeviceLabel("A\x1b]0;x\x07", 2), "\"A\\x1B]0;x\\x07\" (object id 2)");
}

#if !defined(_WIN32)
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(terminal.side.empty()) << terminal.failure;
        side = std::fopen(terminal.side.c_str(), "w");
        ASSERT_NE(side, nullptr);
        // Raw, so that the bytes read are the bytes written.
        termios mode{};
        tcgetattr(fileno(side), &mode);
        cfmakeraw(&mode);
        tcsetattr(fileno(side), TCSANOW, &mode);
    }
    void TearDown() override {
        if (side != nullptr) std::fclose(side);
    }
    std::string Read() const { return terminal.ReadWhileShown(); }

    PseudoTerminal terminal{40};
    std::FILE *side = nullptr;
};

TEST_F(Pty, FortyColumnsGetOneRowCutToThirtyNine) {
    EXPECT_EQ(host::TerminalColumns(side), 40);
    host::ProgressLine progress(true, side);
    progress.Show(2100, 2100, 0.0, host::ProgressDeviceLabel(kHugeSerial, 1));
    const std::string drawn = Read();
    EXPECT_EQ(drawn, "\rframe 2100/2100  0.0 s left  device: ..\x1b[K") << "room for no more than the mark";

    // The same line again is not redrawn; a changed one is, in place.
    progress.Show(2100, 2100, 0.0, host::ProgressDeviceLabel(kHugeSerial, 1));
    EXPECT_EQ(Read(), "");
    progress.Show(2100, 2100, 0.0, "no");
    EXPECT_EQ(Read(), "\rframe 2100/2100  0.0 s left  device: no\x1b[K");
    progress.Erase();
    EXPECT_EQ(Read(), "\r\x1b[K");
}

TEST_F(Pty, ShortHeadLeavesRoomForACutSerial) {
    host::ProgressLine progress(true, side);
    progress.Show(1, 1, 0.0, host::ProgressDeviceLabel(kHugeSerial, 1));
    const std::string drawn = Read();
    ASSERT_EQ(drawn.substr(0, 1), "\r");
    const std::string line = drawn.substr(1, drawn.find("\x1b[K") - 1);
    EXPECT_EQ(line, "frame 1/1  0.0 s left  device: \"Zen...") << "the wide character would not fit beside the mark";
    EXPECT_LE(Columns(line), 39u);
    EXPECT_EQ(drawn.find('\n'), std::string::npos);
}

TEST_F(Pty, TermDecidesWhetherEscapesAreTaken) {
    const char *before = std::getenv("TERM");
    const std::string saved = before != nullptr ? before : "";
    struct Row {
        int line;
        const char *term;  // null: unset
        bool takes;
    };
    const Row rows[] = {
        {__LINE__, "xterm-256color", true},
        {__LINE__, "dumb", false},
        {__LINE__, "", false},
        {__LINE__, nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        if (row.term != nullptr) {
            setenv("TERM", row.term, 1);
        } else {
            unsetenv("TERM");
        }
        EXPECT_EQ(host::TakesEscapes(side), row.takes);
    }
    if (before != nullptr) {
        setenv("TERM", saved.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
}
#endif

}  // namespace
