#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "log_text.h"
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
    } cases[] = {{"on", true}, {"ON", true},   {"On", false},
                 {"", false},  {"off", false}, {"on ", false}};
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
    const std::regex line(
        "[0-9.]{10}-[0-9:]{8} Thread for serial port [0-3]/some-long-port-name started");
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

// The log writer thread: callers queue, the writer appends.
class LogWriter : public Log {
protected:
    void SetUp() override
    {
        Log::SetUp();
        strcpy(config.log, "on");
    }
    void TearDown() override
    {
        log_stop();
        Log::TearDown();
    }
};

TEST_F(LogWriter, EveryLineOfEightWorkersAndTheMainThreadInOrder)
{
    log_write("before the writer");  // appended at once
    log_start();
    constexpr int workers = 8, per_thread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) log_write("worker %d line %d", t, i);
        });
    for (int i = 0; i < per_thread; ++i)
        log_write("worker %d line %d", workers, i);  // the main thread
    for (auto& t : threads) t.join();
    log_write("last");
    log_stop();  // returns once the queue is written
    log_write("after the writer");

    const std::vector<std::string> lines = log_messages();
    ASSERT_EQ(lines.size(), static_cast<size_t>((workers + 1) * per_thread + 3));
    EXPECT_EQ(lines.front(), "before the writer");
    EXPECT_EQ(lines[lines.size() - 2], "last");
    EXPECT_EQ(lines.back(), "after the writer");
    int next[workers + 1] = {};
    for (size_t k = 1; k + 2 < lines.size(); ++k) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(lines[k].c_str(), "worker %d line %d", &t, &i), 2) << lines[k];
        ASSERT_GE(t, 0);
        ASSERT_LE(t, workers);
        ASSERT_EQ(i, next[t]++) << "thread " << t;
    }
}

// A log file that nothing takes in (a pipe without a reader stands for a disk
// that has stopped): callers go on at once, the lines that do not fit are
// dropped and counted, and the rest reach the file once it takes them again.
TEST_F(LogWriter, FullQueueDropsAndCountsWithoutHoldingUpTheCaller)
{
    ASSERT_EQ(mkfifo(LOG_FILE_PATH, 0644), 0);
    log_start();
    const std::string filler(100, 'y');
    constexpr int total = 20000;  // about 2.4 MB, twice the queue
    for (int i = 0; i < total; ++i) log_write("line %d %s", i, filler.c_str());

    // Now the file takes lines again.
    const int reader = open(LOG_FILE_PATH, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keep_open = open(LOG_FILE_PATH, O_WRONLY);  // no end of file between appends
    std::atomic<bool> stopped{false};
    std::string text;
    std::thread drain([&] {
        char buf[65536];
        for (;;) {
            // Taken before the read: once the writer has stopped, every line is
            // in the pipe, so an empty read after that means all were read.
            const bool writer_stopped = stopped.load();
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (writer_stopped) {
                break;
            } else {
                struct pollfd p = {reader, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
    });
    log_stop();
    stopped.store(true);
    drain.join();
    close(keep_open);
    close(reader);

    const std::vector<std::string> lines = log_messages(text);
    ASSERT_GE(lines.size(), 2u);
    int kept = 0;
    for (; kept + 1 < static_cast<int>(lines.size()); ++kept)
        ASSERT_EQ(lines[static_cast<size_t>(kept)], "line " + std::to_string(kept) + " " + filler);
    EXPECT_GT(kept, 1000);
    EXPECT_EQ(lines.back(), "log_write(): " + std::to_string(total - kept) +
                                " lines dropped, the log queue was full");
}

}  // namespace
