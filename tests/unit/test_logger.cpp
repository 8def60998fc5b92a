#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "logger.h"
#include "test_support.h"

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override { reset_tables(); }
    void TearDown() override { reset_tables(); }
    scoped_workdir dir_;
};

int count_lines(const std::string& text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST_F(Log, SwitchedOnlyByOnAndON)
{
    struct {
        const char* setting;
        bool written;
    } cases[] = {{"on", true}, {"ON", true}, {"On", false}, {"", false}, {"off", false},
                 {"on ", false}};
    for (const auto& c : cases) {
        log_remove();
        snprintf(config.log, sizeof config.log, "%s", c.setting);
        log_write("message %d", 1);
        EXPECT_EQ(file_exists(LOG_FILE_PATH), c.written) << "'" << c.setting << "'";
    }
}

TEST_F(Log, LineHasTimestampAndFormattedMessage)
{
    strcpy(config.log, "on");
    log_write("Port: %d Key%03d %s", 2, 5, "once");
    log_write("Reload key %04d has been pressed. Going to reload config)", 274);
    const std::string text = read_file(LOG_FILE_PATH);
    const std::regex line(
        "[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "Port: 2 Key005 once\n"
        "[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "Reload key 0274 has been pressed\\. Going to reload config\\)\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Log, MessageFromOutsideIsOnlyAnArgument)
{
    strcpy(config.log, "on");
    log_write("Error! Unknown mode: %s", "%s%n%d");
    EXPECT_NE(read_file(LOG_FILE_PATH).find("Error! Unknown mode: %s%n%d\n"), std::string::npos);
}

TEST_F(Log, OverlongMessageIsCutAndEndsItsLine)
{
    strcpy(config.log, "on");
    const std::string huge(5000, 'x');
    log_write("%s", huge.c_str());
    log_write("next");
    const std::string text = read_file(LOG_FILE_PATH);
    EXPECT_EQ(count_lines(text), 2);
    EXPECT_NE(text.find("x\n"), std::string::npos);
}

TEST_F(Log, AppendsFromSeveralThreadsWithoutTearingLines)
{
    strcpy(config.log, "on");
    constexpr int threads = 4, per_thread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                log_write("Thread for serial port %d/%s started", t, "some-long-port-name");
        });
    for (auto& w : writers) w.join();
    const std::string text = read_file(LOG_FILE_PATH);
    EXPECT_EQ(count_lines(text), threads * per_thread);
    const std::regex line("[0-9.]{10}-[0-9:]{8} Thread for serial port [0-3]/some-long-port-name started");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line))
            << text.substr(start, end - start);
}

TEST_F(Log, RemovalTakesReadOnlyAndMissingFiles)
{
    strcpy(config.log, "on");
    log_write("old");
    ASSERT_TRUE(file_exists(LOG_FILE_PATH));
    chmod(LOG_FILE_PATH, 0444);
    log_remove();
    EXPECT_FALSE(file_exists(LOG_FILE_PATH));
    log_remove();  // nothing there: no error
    log_write("new");
    EXPECT_EQ(count_lines(read_file(LOG_FILE_PATH)), 1);
}

TEST_F(Log, MissingFolderDropsMessage)
{
    strcpy(config.log, "on");
    ASSERT_EQ(system("rm -rf Resources"), 0);
    EXPECT_EQ(log_write("dropped"), 0);
    EXPECT_FALSE(file_exists(LOG_FILE_PATH));
}

TEST_F(Log, LoadSwitchesLoggingForItsOwnMessages)
{
    load_text("[Key1]\nmode=bad1\n[mode]\nlog=on\n[Key2]\nmode=bad2\n");
    load_text("[mode]\nlog=off\n[Key3]\nmode=bad3\n");
    const std::string text = read_file(LOG_FILE_PATH);
    EXPECT_EQ(text.find("bad1"), std::string::npos);
    EXPECT_NE(text.find("Error! Unknown mode: bad2"), std::string::npos);
    EXPECT_EQ(text.find("bad3"), std::string::npos);
}

}  // namespace
