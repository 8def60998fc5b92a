#include "panel_run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "panel_script.h"

namespace panel {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

void on_stop_signal(int)
{
    stop_flag = 1;
}

using steady = std::chrono::steady_clock;

int ms_until(steady::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

const char* kind_name(int kind)
{
    switch (kind) {
    case KIND_PRESS: return "press";
    case KIND_RELEASE: return "release";
    case KIND_STEP_UP: return "step up";
    default: return "step down";
    }
}

// Reads the script's lines from a descriptor while the line keeps being served,
// so that a script typed or piped in slowly still sees every frame at once.
class script_runner {
public:
    script_runner(link& l, int script_fd) : link_(l), script_fd_(script_fd) {}

    int run()
    {
        std::string line, error;
        script_command cmd;
        int result = 0;
        for (int number = 1; result == 0; ++number) {
            int got = next_line(line);
            if (got <= 0) return got < 0 ? 1 : 0;
            if (!parse_script_line(line, cmd, error)) {
                std::fprintf(stderr, "vorkel-panel: script line %d: %s\n", number, error.c_str());
                return 2;
            }
            result = execute(cmd, line);
        }
        return result;
    }

private:
    int execute(const script_command& cmd, const std::string& line)
    {
        switch (cmd.op) {
        case script_command::nothing:
            return 0;
        case script_command::send_key: {
            std::string bytes = key_frame(cmd.kind, cmd.number);
            if (!link_write(link_, bytes)) return line_failed("cannot send to");
            std::printf("sent %s %s key %d\n", bytes.c_str(), kind_name(cmd.kind), cmd.number);
            break;
        }
        case script_command::refresh:
            if (!link_write(link_, std::string(1, REFRESH_REQUEST))) return line_failed("cannot send to");
            std::printf("sent ! refresh\n");
            break;
        case script_command::wait:
            if (!serve_until(steady::now() + std::chrono::milliseconds(cmd.number), nullptr)) return 1;
            break;
        case script_command::timeout:
            timeout_ms_ = cmd.number;
            break;
        case script_command::expect_display:
        case script_command::expect_lamp: {
            std::string what = line.substr(line.find_first_not_of(" \t"));
            while (!what.empty() && (what.back() == '\r' || what.back() == ' ')) what.pop_back();
            bool met = false;
            if (!serve_until(steady::now() + std::chrono::milliseconds(timeout_ms_), &cmd, &met)) return 1;
            std::printf("%s: %s\n", met ? "ok" : "FAILED", what.c_str());
            std::fflush(stdout);
            if (!met) {
                std::fprintf(stderr, "vorkel-panel: not shown within %d ms: %s\n", timeout_ms_, what.c_str());
                return 1;
            }
            break;
        }
        }
        std::fflush(stdout);
        return 0;
    }

    bool shows(const script_command& cmd) const
    {
        if (cmd.op == script_command::expect_display)
            return state_.display_count > 0 && display_matches(cmd, display_module_text(state_.display, cmd.number));
        return state_.lamp_count > 0 && lamp_state(state_.lamps, cmd.number) == cmd.text[0];
    }

    int line_failed(const char* what)
    {
        std::fprintf(stderr, "vorkel-panel: %s %s\n", what, link_.device.c_str());
        return 1;
    }

    // Takes in what the line has, printing each frame. False when it is gone.
    bool take_in()
    {
        std::vector<frame> got;
        bool alive = receive(link_, decoder_, state_, got);
        for (const frame& f : got) std::printf("%s\n", format_frame(f).c_str());
        std::fflush(stdout);
        if (!alive) line_failed("lost the line to");
        return alive;
    }

    // Serves the line until `deadline`, or with `expect` until the panel shows
    // what it asks for (`met` then says which came first). False when the line
    // is gone or a stop was asked for.
    bool serve_until(steady::time_point deadline, const script_command* expect, bool* met = nullptr)
    {
        for (;;) {
            if (expect != nullptr && shows(*expect)) {
                *met = true;
                return true;
            }
            int left = ms_until(deadline);
            if (left == 0) return true;
            pollfd p = {link_.fd, POLLIN, 0};
            int n = poll(&p, 1, left);
            if (stop_requested()) return false;
            if (n > 0 && !take_in()) return false;
        }
    }

    // 1 with the next line in `line`, 0 at the end of the script, -1 when the
    // line failed or a stop was asked for.
    int next_line(std::string& line)
    {
        for (;;) {
            std::size_t end = text_.find('\n');
            if (end != std::string::npos || (at_end_ && !text_.empty())) {
                line = text_.substr(0, end);
                text_.erase(0, end == std::string::npos ? text_.size() : end + 1);
                return 1;
            }
            if (at_end_) return 0;
            pollfd p[2] = {{link_.fd, POLLIN, 0}, {script_fd_, POLLIN, 0}};
            int n = poll(p, 2, -1);
            if (stop_requested()) return -1;
            if (n < 0) continue;
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !take_in()) return -1;
            if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[512];
                ssize_t got = read(script_fd_, chunk, sizeof chunk);
                if (got > 0) text_.append(chunk, static_cast<std::size_t>(got));
                else if (got == 0 || errno != EINTR) at_end_ = true;
            }
        }
    }

    link& link_;
    int script_fd_;
    frame_decoder decoder_;
    panel_state state_;
    std::string text_;
    bool at_end_ = false;
    int timeout_ms_ = DEFAULT_EXPECT_TIMEOUT_MS;
};

}  // namespace

bool receive(const link& l, frame_decoder& decoder, panel_state& state, std::vector<frame>& got)
{
    char buffer[1024];
    std::size_t first = got.size();
    int n;
    while ((n = link_read(l, buffer, sizeof buffer)) > 0) decoder.feed(buffer, static_cast<std::size_t>(n), got);
    for (std::size_t i = first; i < got.size(); ++i) {
        switch (got[i].kind) {
        case frame_kind::display: state.display = got[i]; ++state.display_count; break;
        case frame_kind::lamps: state.lamps = got[i]; ++state.lamp_count; break;
        case frame_kind::bad: ++state.bad_count; break;
        }
    }
    if (n < 0) return false;
    // A serial device that went away reads as nothing but reports a hang-up.
    pollfd p = {l.fd, POLLIN, 0};
    return !(poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0);
}

void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool stop_requested()
{
    return stop_flag != 0;
}

int run_script(link& l, int script_fd)
{
    return script_runner(l, script_fd).run();
}

}  // namespace panel
