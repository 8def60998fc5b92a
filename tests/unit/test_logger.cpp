#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "fifo.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "plugin.h"
#include "pty.h"
#include "test_support.h"
#include "wait.h"

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_tables();
        memsim::reset();
        diag_flush();  // nothing of an earlier test stays queued
        memsim::reset();
    }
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
        log_use_setting(c.setting);
        log_write("message %d", 1);
        EXPECT_EQ(file_exists(LOG_FILE_PATH), c.written) << "'" << c.setting << "'";
    }
}

TEST_F(Log, LineHasTimestampAndFormattedMessage)
{
    log_use_setting("on");
    log_write("Port: %d Key%03d %s", 2, 5, "once");
    log_write("Reload key %04d has been pressed. Going to reload config)", 274);
    const std::string text = read_file(LOG_FILE_PATH);
    // The timestamp's form is fixed, as the lines are.
    const std::regex line(
        "[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "Port: 2 Key005 once\n"
        "[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "Reload key 0274 has been pressed\\. Going to reload config\\)\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Log, OverlongMessageIsCutAndEndsItsLine)
{
    log_use_setting("on");
    const std::string huge(5000, 'x');
    log_write("%s", huge.c_str());
    log_write("next");
    const std::string text = read_file(LOG_FILE_PATH);
    EXPECT_EQ(count_lines(text), 2);
    EXPECT_NE(text.find("x\n"), std::string::npos);
}

TEST_F(Log, AppendsFromSeveralThreadsWithoutTearingLines)
{
    log_use_setting("on");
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
    log_use_setting("on");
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
    log_use_setting("on");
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

// A name from outside (a port name, a path) with control bytes reaches
// neither log as commands for the terminal that shows it.
TEST_F(Log, NamesWithControlBytesAreShownEscaped)
{
    log_use_setting("on");
    const char* name = "/dev/\x1b[2J\x1b[Hpanel\x9b";
    log_write("Thread for serial port %d/%s started", 0, name);
    diag_write("port %d: %s is open now", 0, name);
    diag_post("port %d: %s is back", 0, name);
    diag_flush();
    const std::string shown = "/dev/\\x1B[2J\\x1B[Hpanel\\x9B";
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"Thread for serial port 0/" + shown + " started",
                                        "vorkel: port 0: " + shown + " is open now",
                                        "vorkel: port 0: " + shown + " is back"}));
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: port 0: " + shown + " is open now\nvorkel: port 0: " + shown + " is back\n");
}

// --- a log on a file system that fills up or turns read-only -------------------

// Lines longer than the room a full file system has left in the log's last
// page, so that some of them are lost.
const std::string LONG_WORD_TEXT(200, 'x');
#define LONG_WORD LONG_WORD_TEXT.c_str()

// What one run of `full_or_read_only_run` saw: vorkel.log after it and the
// simulator's log; or why it could not run (no small file system here).
struct storage_run {
    std::string skipped;
    std::string log;
    std::string sim_log;
};

// Fills the file system of `folder` to its last byte. 0 when it is full.
int fill_up(const std::string& folder)
{
    const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    static char block[4096];
    for (size_t chunk : {sizeof block, size_t{1}}) {
        while (write(fd, block, chunk) == static_cast<ssize_t>(chunk)) {
        }
    }
    const int error = errno;
    close(fd);
    return error == ENOSPC ? 0 : -1;
}

// In a child process with a mount namespace of its own, so no mount outlives
// it: a 64 KiB file system at the log's folder; ten lines written, then fifty
// while it is full (`read_only` false) or read-only, then ten after it has
// room or is writable again, each batch through the log writer.
storage_run full_or_read_only_run(bool read_only)
{
    int out[2];
    if (pipe(out) != 0) return {"no pipe", "", ""};
    const pid_t child = fork();
    if (child < 0) return {"no fork", "", ""};
    if (child == 0) {
        close(out[0]);
        const auto finish = [&](const std::string& skipped) {
            const std::string report =
                skipped + '\0' + read_file(LOG_FILE_PATH) + '\0' + memsim::debug_log();
            const bool sent = write_all(out[1], report);
            _exit(sent ? 0 : 1);
        };
        const std::string folder = "Resources/plugins";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vorkel-test", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            finish(std::string("no file system of our own could be mounted: ") + strerror(errno));
        log_use_setting("on");
        const auto batch = [](const char* word, int lines) {
            log_start();
            for (int i = 0; i < lines; ++i) log_write("%s %d %s", word, i, LONG_WORD);
            log_stop();
            diag_flush();  // as the next frame does
        };
        batch("before", 10);
        if (read_only ? mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)
                      : fill_up(folder))
            finish(std::string("the file system could not be filled: ") + strerror(errno));
        batch("lost", 50);
        if (read_only ? mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr)
                      : unlink((folder + "/filler").c_str()))
            finish(std::string("the file system could not be given room: ") + strerror(errno));
        batch("after", 10);
        finish("");
    }
    close(out[1]);
    const std::string report = read_bytes(out[0], size_t{1} << 20, 30000);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const size_t first = report.find('\0');
    const size_t second = first == std::string::npos ? first : report.find('\0', first + 1);
    if (second == std::string::npos) return {"the child reported nothing", "", ""};
    return {report.substr(0, first), report.substr(first + 1, second - first - 1),
            report.substr(second + 1)};
}

// Whole log lines whose message is `message`.
int whole_lines(const std::string& log, const std::string& message)
{
    const std::string literal =
        std::regex_replace(message, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
    const std::regex line("(^|\n)[0-9.]{10}-[0-9:]{8} " + literal + "\n");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

// Lines that cannot be written, on a full disk or a read-only file system,
// are told in the simulator's log: once, when the first is lost, with the
// reason; writing resumes by itself, and its first line tells how many were
// lost in all. Every line is in the file whole or counted lost.
TEST_F(Log, LinesThatCannotBeWrittenAreToldOnceAndWritingResumes)
{
    for (const bool read_only : {false, true}) {
        const std::string reason = read_only ? "read-only file system" : "disk full";
        SCOPED_TRACE(reason);
        const storage_run run = full_or_read_only_run(read_only);
        if (!run.skipped.empty()) GTEST_SKIP() << "skipped: " << run.skipped;

        const std::regex told(
            "vorkel: vorkel\\.log: ([0-9]+) lines could not be written: " + reason + "\n");
        const std::regex again(
            "vorkel: vorkel\\.log: written again; ([0-9]+) lines in all could not be written\n");
        std::smatch told_match, again_match;
        ASSERT_TRUE(std::regex_search(run.sim_log, told_match, told)) << run.sim_log;
        ASSERT_TRUE(std::regex_search(run.sim_log, again_match, again)) << run.sim_log;
        EXPECT_EQ(occurrences(run.sim_log, "could not be written: "), 1u) << run.sim_log;
        EXPECT_EQ(occurrences(run.sim_log, "written again"), 1u) << run.sim_log;
        EXPECT_LT(told_match.position(0), again_match.position(0));

        int lost_whole = 0;
        for (int i = 0; i < 50; ++i)
            lost_whole += whole_lines(run.log, "lost " + std::to_string(i) + " " + LONG_WORD_TEXT);
        // The note's own copy in vorkel.log was written while it failed too.
        const std::string note = told_match.str(0);
        const int note_whole = whole_lines(run.log, note.substr(0, note.size() - 1));
        const int lost_in_all = std::stoi(again_match.str(1));
        EXPECT_EQ(lost_in_all, 50 - lost_whole + 1 - note_whole) << run.log;
        EXPECT_GE(std::stoi(told_match.str(1)), 1);
        EXPECT_LE(std::stoi(told_match.str(1)), lost_in_all);
        if (read_only) {
            EXPECT_EQ(lost_whole, 0) << run.log;
        }
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(whole_lines(run.log, "before " + std::to_string(i) + " " + LONG_WORD_TEXT), 1)
                << run.log;
            EXPECT_EQ(whole_lines(run.log, "after " + std::to_string(i) + " " + LONG_WORD_TEXT), 1)
                << run.log;
        }
    }
}

// --- the queue for the simulator's log ----------------------------------------

// The lines of the simulator's log.
std::vector<std::string> sim_lines()
{
    std::vector<std::string> lines;
    const std::string& text = memsim::debug_log();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Eight panels lost and back again and again while no frame runs, then lost
// for good: every line is queued as its worker posts it, the newest line of
// each port outlives the older ones, and what was lost is counted.
TEST_F(Log, EachPortsLatestLineOutlivesAFullQueue)
{
    constexpr int ports = 8, rounds = 6;
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (int p = 0; p < ports; ++p)
        workers.emplace_back([p, &refused] {
            for (int r = 0; r < rounds; ++r) {
                refused += !diag_post_state(p, "port %d: lost /dev/ttyACM%d", p, p);
                refused += !diag_post_state(p, "port %d: /dev/ttyACM%d is back", p, p);
            }
            refused += !diag_post_state(p, "port %d: lost /dev/ttyACM%d", p, p);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(refused.load(), 0);
    diag_flush();  // the frames resume

    const std::vector<std::string> lines = sim_lines();
    ASSERT_FALSE(lines.empty());
    int shown = 0;
    std::string last[ports];
    for (const std::string& l : lines) {
        int p = -1;
        if (sscanf(l.c_str(), "vorkel: port %d:", &p) == 1 && p >= 0 && p < ports) {
            last[p] = l;
            ++shown;
        }
    }
    for (int p = 0; p < ports; ++p)
        EXPECT_EQ(last[p],
                  "vorkel: port " + std::to_string(p) + ": lost /dev/ttyACM" + std::to_string(p));
    EXPECT_EQ(lines.front(), "vorkel: " + std::to_string(ports * (2 * rounds + 1) - shown) +
                                 " lines dropped: the queue for the simulator's log was full "
                                 "(each port's latest line is kept)");
    EXPECT_EQ(shown + 1, static_cast<int>(lines.size()));
}

// Lines of no key are never dropped for others: a full queue of them takes
// no further line, keyed or not, and says so; a key's older line makes room
// for its newer one.
TEST_F(Log, LinesOfNoKeyStayAndAFullQueueRefusesTheNewLine)
{
    EXPECT_EQ(diag_post_state(3, "port 3: lost"), 1);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(diag_post("note %d", i), 1);
    EXPECT_EQ(diag_post("note 31"), 0);                   // full
    EXPECT_EQ(diag_post_state(5, "port 5: lost"), 0);     // nothing of port 5 to replace
    EXPECT_EQ(diag_post_state(3, "port 3: is back"), 1);  // replaces port 3's older line
    diag_flush();
    const std::vector<std::string> lines = sim_lines();
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0],
              "vorkel: 3 lines dropped: the queue for the simulator's log was full (each port's "
              "latest line is kept)");
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(lines[static_cast<size_t>(i) + 1], "vorkel: note " + std::to_string(i));
    EXPECT_EQ(lines.back(), "vorkel: port 3: is back");

    // Emptied: room again, and no note.
    memsim::reset();
    EXPECT_EQ(diag_post_state(5, "port 5: lost"), 1);
    diag_flush();
    EXPECT_EQ(sim_lines(), std::vector<std::string>{"vorkel: port 5: lost"});
}

// The log writer thread: callers queue, the writer appends.
class LogWriter : public Log {
protected:
    void SetUp() override
    {
        Log::SetUp();
        log_use_setting("on");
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

// Key events handed to the key log come out as the lines log_write would
// have written, in their places among the other lines, the writer running or
// not; over several runs of the writer, so that records wrap around the end
// of its queue.
TEST_F(LogWriter, KeyLinesAreMadeByTheWriterInTheirPlaces)
{
    const char* const words[] = {"once", "end", "begin"};
    std::vector<std::string> expected;
    const auto key_and_line = [&](int n) {
        const int port = n % 8, key = n * 7 % 256;
        log_key_event(port, key, words[n % 3]);
        char text[64];
        snprintf(text, sizeof text, "Port: %d Key%03d %s", port, key, words[n % 3]);
        expected.push_back(text);
        log_write("line %d", n);
        expected.push_back("line " + std::to_string(n));
    };
    key_and_line(0);  // no writer yet: appended at once
    int n = 1;
    for (int run = 0; run < 5; ++run) {
        log_start();
        for (int i = 0; i < 5000; ++i) key_and_line(n++);  // about 300 KB of the queue
        log_stop();
    }
    EXPECT_EQ(log_messages(), expected);
    // Each line has its timestamp, "dd.mm.yyyy-hh:mm:ss ", those the writer made too.
    const std::string text = read_file(LOG_FILE_PATH);
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        const std::string stamp = text.substr(at, 20);
        ASSERT_TRUE(stamp.size() == 20 && stamp[2] == '.' && stamp[5] == '.' && stamp[10] == '-' &&
                    stamp[13] == ':' && stamp[16] == ':' && stamp[19] == ' ')
            << stamp;
    }
}

// The log writer thread, held as a disk that has stopped would hold it: a
// signal sent to it waits in its handler until release(). The writer is the
// thread that log_start makes.
class held_writer {
public:
    held_writer()
    {
        if (pipe(held_) != 0 || pipe(release_) != 0) return;
        instance_ = this;
        struct sigaction action {};
        action.sa_handler = [](int) {
            char c = 'h';
            if (write(instance_->held_[1], &c, 1) != 1) return;
            while (read(instance_->release_[0], &c, 1) < 0 && errno == EINTR) {
            }
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~held_writer()
    {
        release();
        sigaction(SIGUSR1, &previous_, nullptr);
        for (int fd : {held_[0], held_[1], release_[0], release_[1]}) close(fd);
        instance_ = nullptr;
    }

    // Starts the writer and holds it once it waits for lines; whether it is held.
    bool start_and_hold()
    {
        // A thread started and ended first: a runtime that starts a helper
        // thread of its own with the first new thread (ThreadSanitizer does)
        // has done so before the count.
        std::thread([] {}).join();
        const std::set<pid_t> before = threads();
        log_start();
        std::set<pid_t> made = threads();
        for (pid_t t : before) made.erase(t);
        if (made.size() != 1) return false;
        const pid_t writer = *made.begin();
        // Once its first line is in the file the writer waits for more, in a
        // wait that holds no lock.
        log_write("first");
        if (!wait_until([&] { return log_messages().size() == 1 && sleeping(writer); }))
            return false;
        if (syscall(SYS_tgkill, getpid(), writer, SIGUSR1) != 0) return false;
        struct pollfd p = {held_[0], POLLIN, 0};
        char c;
        return poll(&p, 1, 10000) == 1 && read(held_[0], &c, 1) == 1;
    }

    void release()
    {
        if (released_) return;
        released_ = true;
        const char c = 'r';
        if (write(release_[1], &c, 1) != 1) ADD_FAILURE() << "the writer is not released";
    }

private:
    static std::set<pid_t> threads()
    {
        std::set<pid_t> ids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        return ids;
    }
    static bool sleeping(pid_t thread)
    {
        const std::string stat = read_file("/proc/self/task/" + std::to_string(thread) + "/stat");
        const size_t end = stat.rfind(')');
        return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
    }

    static held_writer* instance_;
    int held_[2] = {-1, -1}, release_[2] = {-1, -1};
    struct sigaction previous_ {};
    bool released_ = false;
};
held_writer* held_writer::instance_ = nullptr;

// A log file that takes nothing in for a while: callers go on at once, the
// lines that do not fit are dropped and counted, and the rest reach the file
// once it takes them again.
TEST_F(LogWriter, FullQueueDropsAndCountsWithoutHoldingUpTheCaller)
{
    held_writer hold;
    ASSERT_TRUE(hold.start_and_hold());
    const std::string filler(100, 'y');
    constexpr int total = 20000;  // about 2.4 MB, twice the queue
    for (int i = 0; i < total; ++i) log_write("line %d %s", i, filler.c_str());
    hold.release();
    log_stop();

    const std::vector<std::string> lines = log_messages();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "first");
    int kept = 0;
    for (; kept + 2 < static_cast<int>(lines.size()); ++kept)
        ASSERT_EQ(lines[static_cast<size_t>(kept) + 1],
                  "line " + std::to_string(kept) + " " + filler);
    EXPECT_GT(kept, 1000);
    EXPECT_EQ(lines.back(), "log_write(): " + std::to_string(total - kept) +
                                " lines dropped, the log queue was full");
}

// --- what lies at the log's path ---------------------------------------------

// Only a regular file is written. Whatever else lies there (a named pipe with
// or without a reader, a folder, a link to a device) holds no caller up, is
// neither written nor removed, and is said once in the simulator's log; the
// log comes back once a regular file can be made there again.
TEST_F(LogWriter, OnlyARegularFileIsWrittenAndNothingElseHoldsUpACaller)
{
    struct {
        const char* what;
        const char* said;  // what the simulator's log calls it
        bool reader;       // a named pipe that someone reads
    } cases[] = {
        {"pipe", "a named pipe", false},
        {"pipe", "a named pipe", true},
        {"folder", "a folder", false},
        {"/dev/null", "a device", false},
    };
    struct stat null_before;
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    const std::string note = std::string("vorkel: no log is written: ") + LOG_FILE_PATH;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.reader ? " with a reader" : ""));
        memsim::reset();
        const std::string what = c.what;
        if (what == "pipe")
            ASSERT_EQ(mkfifo(LOG_FILE_PATH, 0644), 0);
        else if (what == "folder")
            ASSERT_EQ(mkdir(LOG_FILE_PATH, 0755), 0);
        else
            ASSERT_EQ(symlink(c.what, LOG_FILE_PATH), 0);
        std::unique_ptr<pipe_reader> reader;
        if (c.reader) reader = std::make_unique<pipe_reader>(LOG_FILE_PATH);
        // Without the writer, the caller appends; with it, the writer.
        const auto unstick = [&] {
            if (what == "pipe" && reader == nullptr)
                reader = std::make_unique<pipe_reader>(LOG_FILE_PATH);
        };
        EXPECT_TRUE(returns_within([] { log_write("by the caller"); }, 2000, unstick));
        EXPECT_TRUE(returns_within(
            [] {
                log_start();
                log_write("by the writer");
                log_stop();
            },
            2000, unstick));
        log_remove();
        if (reader != nullptr) {
            EXPECT_EQ(reader->take(), "");
        }
        EXPECT_EQ(occurrences(memsim::debug_log(), note), 1u) << memsim::debug_log();
        EXPECT_NE(memsim::debug_log().find(note + " is " + c.said + ", not a regular file\n"),
                  std::string::npos)
            << memsim::debug_log();

        // Still there, and nothing reached through the link changed.
        struct stat info;
        EXPECT_EQ(lstat(LOG_FILE_PATH, &info), 0);
        struct stat null_after;
        ASSERT_EQ(stat("/dev/null", &null_after), 0);
        EXPECT_EQ(null_after.st_mode, null_before.st_mode);

        reader.reset();
        ASSERT_EQ(std::filesystem::remove(LOG_FILE_PATH), true);
        log_write("a file again");
        EXPECT_EQ(log_messages(), std::vector<std::string>{"a file again"});
        log_remove();
    }
}

// The plug-in's start and stop with a named pipe at the log's path: both return
// at once, as they do with a file.
TEST_F(LogWriter, StartAndStopReturnAtOnceWithANamedPipeThere)
{
    write_file("Resources/plugins/vorkel.ini", "[mode]\nlog = on\n[Key1]\nmode = bogus\n");
    ASSERT_EQ(mkfifo(LOG_FILE_PATH, 0644), 0);
    std::unique_ptr<pipe_reader> reader;
    const auto unstick = [&] { reader = std::make_unique<pipe_reader>(LOG_FILE_PATH); };
    char name[256], signature[256], description[256];
    long long start_us = 0, stop_us = 0;
    EXPECT_TRUE(returns_within([&] { XPluginStart(name, signature, description); }, 2000, unstick,
                               &start_us));
    EXPECT_EQ(occurrences(memsim::debug_log(), "vorkel: no log is written"), 1u)
        << memsim::debug_log();
    EXPECT_TRUE(returns_within([] { XPluginStop(); }, 2000, unstick, &stop_us));
    printf("XPluginStart %lld us, XPluginStop %lld us\n", start_us, stop_us);
    if (reader != nullptr) {
        EXPECT_EQ(reader->take(), "");
    }
}

}  // namespace
