/*
 * Plays a panel script from start to finish, and holds the line, side-feed and stop-signal helpers
 * that the live screen uses too. A script passes through three stages: its whole text is gathered,
 * every line is parsed and checked into a command, and only then are the commands executed in
 * order. Whenever the runner waits, it polls through wait_any() and hands the records to
 * take_in(), which lets receive() and take_side() update the caller's panel_unit and side_feed
 * objects; shows() then judges an expect by what they left there. Signals only set a flag, which
 * the waiting loops test after each poll.
 */
#include "panel_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "panel_script.h"
#include "shown_text.h"

namespace panel {

namespace {

// Written by the signal handler and read by the loops, so it has the one kind of type a handler
// may portably store to. Nothing clears it: a stop once asked for holds until the process ends.
volatile std::sig_atomic_t stop_flag = 0;

void on_stop_signal(int)
{
    stop_flag = 1;
}

using steady = std::chrono::steady_clock;

// Whole milliseconds left, never negative. The cast drops fractions, so 0.6 ms left gives 0 and
// serve_until() takes the deadline as reached. The clamp matters because poll() would take a
// negative wait as one without end.
int ms_until(steady::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Runs a script over the panels. The script is read to its end first, with
// the lines served meanwhile, so that a script piped in slowly still sees
// every frame at once and a bad line stops it before any key goes out.
class script_runner {
public:
    // Keeps references, so the units and the side must outlive the runner. There must be at least
    // one unit, since run() starts on units_[0], and the vector must not be resized while current_
    // points into it.
    script_runner(std::vector<panel_unit>& units, side_feed& side, int script_fd)
        : units_(units), side_(side), script_fd_(script_fd)
    {
    }

    // The returns before the execution loop skip the release at the end, which is fine because no
    // command has pressed a key by then. From the first executed command on, every result goes
    // through that release.
    int run()
    {
        int result = read_script();
        if (result != 0) return result;
        std::vector<script_command> commands;
        std::vector<std::string> lines;
        std::string line, error;
        panel_unit* checking = &units_[0];  // the panel the line acts on
        for (int number = 1; !text_.empty(); ++number) {
            std::size_t end = text_.find('\n');
            line = text_.substr(0, end);
            // The text is consumed line by line. "a\nb" gives "a", then "b" with no newline found,
            // where the whole rest is erased and the loop ends. A final newline therefore adds no
            // empty line.
            text_.erase(0, end == std::string::npos ? text_.size() : end + 1);
            script_command cmd;
            if (!parse_script_line(line, cmd, error)) {
                std::fprintf(stderr, "vorkel-panel: script line %d: %s\n", number, error.c_str());
                return 2;
            }
            // Follows the panel selection as execute() will later do with current_, so each line
            // is checked against the labels and key map of the panel it will run on. It also
            // guarantees that find_unit() finds the panel at run time.
            if (cmd.op == script_command::select_panel) {
                checking = find_unit(cmd.text);
                if (checking == nullptr) {
                    std::fprintf(stderr, "vorkel-panel: script line %d: no panel called %s\n",
                                 number, shown_text(cmd.text).c_str());
                    return 2;
                }
            }
            if (cmd.op == script_command::to_sim && side_.to_sim < 0) {
                std::fprintf(stderr, "vorkel-panel: script line %d: sim needs --sim-input\n",
                             number);
                return 2;
            }
            // A feed that has already ended is still accepted if it left lines, since an expect
            // can match those.
            if (cmd.op == script_command::expect_sim && side_.fd < 0 && side_.lines.empty()) {
                std::fprintf(stderr, "vorkel-panel: script line %d: expect sim needs --side\n",
                             number);
                return 2;
            }
            // Only a pseudo-terminal of the panel's own tells it of the plug-in's open.
            if (cmd.op == script_command::expect_open && !checking->line.packet) {
                std::fprintf(stderr,
                             "vorkel-panel: script line %d: %s: expect open needs a panel on a "
                             "pseudo-terminal of its own (--link)\n",
                             number, checking->name.c_str());
                return 2;
            }
            // step_as_bound() may rewrite cmd.kind, so the command is stored only after both calls
            // have passed.
            if (!place_entry(cmd, checking->labels, error) || !step_as_bound(cmd, *checking, error)) {
                std::fprintf(stderr, "vorkel-panel: script line %d: %s: %s\n", number,
                             checking->name.c_str(), error.c_str());
                return 2;
            }
            commands.push_back(cmd);
            // Kept in step with `commands`, index for index: the expects print their source line
            // as written.
            lines.push_back(line);
        }
        current_ = &units_[0];
        for (std::size_t i = 0; i < commands.size() && result == 0; ++i)
            result = execute(commands[i], lines[i]);
        // Whatever ended the script, no key stays held.
        for (panel_unit& unit : units_) {
            // Printed before release_held(), which empties the set this loop walks.
            for (int key : unit.held)
                std::printf("sent %s release key %d\n", key_frame(KIND_RELEASE, key).c_str(), key);
            release_held(unit);
        }
        std::fflush(stdout);
        return result;
    }

private:
    // A step goes the way the key map file steps the key: without a
    // direction it takes that one, and one against it is refused. A key the
    // map steps neither way (a command's encoder) takes either.
    static bool step_as_bound(script_command& cmd, const panel_unit& unit, std::string& error)
    {
        if (cmd.op != script_command::send_key ||
            (cmd.kind != KIND_STEP_UP && cmd.kind != KIND_STEP_DOWN) || !unit.map_from_file)
            return true;
        // The first binding of this key that is a step, up or down decides; taps are passed over.
        // With key 5 bound to up, "step 5" becomes KIND_STEP_UP, "step 5 up" passes unchanged and
        // "step 5 down" is refused with a message that names the right form. A binding to plain
        // step leaves the command as it was.
        for (const key_binding& b : unit.map) {
            if (b.key != cmd.number) continue;
            if (b.action == key_action::step) return true;
            if (b.action != key_action::up && b.action != key_action::down) continue;
            const int bound = b.action == key_action::up ? KIND_STEP_UP : KIND_STEP_DOWN;
            if (!cmd.direction_given) {
                cmd.kind = bound;
            } else if (cmd.kind != bound) {
                const char* way = bound == KIND_STEP_UP ? "up" : "down";
                error = "step " + std::to_string(cmd.number) +
                        (bound == KIND_STEP_UP ? " down" : " up") + ": the key map steps key " +
                        std::to_string(cmd.number) + " " + way +
                        (b.label.empty() ? std::string() : " (" + b.label + ")") + "; write step " +
                        std::to_string(cmd.number) + " " + way;
                return false;
            }
            return true;
        }
        return true;
    }

    // Actions in a row count as one: a line that came after the first of
    // them answers an expect that follows them all, however soon it came.
    void begin_action()
    {
        // Only an expect clears the flag, so choosing a panel or setting a timeout between two
        // actions does not start a new run or move the mark.
        if (in_actions_) return;
        in_actions_ = true;
        int n;
        std::vector<pollfd> p = wait_any(0, false, n);
        if (n > 0 || side_.follow) take_in(p);  // what came before the action is before the mark
        // With 4 side lines so far the mark is 4, so a plain expect sim looks at index 4 and
        // later. The mark must be taken before the action is sent, or a quick answer could fall in
        // front of it.
        mark_ = side_.lines.size();
    }

    // The pointer goes into units_ itself, and is null when no panel has the name. With equal
    // names the first one wins.
    panel_unit* find_unit(const std::string& name)
    {
        for (panel_unit& unit : units_)
            if (unit.name == name) return &unit;
        return nullptr;
    }

    // Gives 0 to go on and 1 to end the script. `line` is the script's own text, needed only for
    // the report of an expect.
    int execute(const script_command& cmd, const std::string& line)
    {
        switch (cmd.op) {
        case script_command::nothing:
            return 0;
        case script_command::select_panel:
            current_ = find_unit(cmd.text);
            break;
        case script_command::send_key: {
            begin_action();
            std::string bytes = key_frame(cmd.kind, cmd.number);
            if (!link_write(current_->line, bytes)) return line_failed("cannot send to", *current_);
            if (cmd.kind == KIND_PRESS) {
                // Noted only after the write succeeded, so `held` lists keys whose press went out.
                // The key stays in `switches` after its release, so that a later switch request
                // still gets a position for it, then "off".
                current_->held.insert(cmd.number);
                current_->switches.insert(cmd.number);
            }
            if (cmd.kind == KIND_RELEASE) current_->held.erase(cmd.number);
            std::printf("sent %s %s key %d\n", bytes.c_str(), key_kind_name(cmd.kind), cmd.number);
            break;
        }
        case script_command::send_analog: {
            begin_action();
            const std::string bytes = analog_frame(cmd.number, cmd.value);
            if (!link_write(current_->line, bytes)) return line_failed("cannot send to", *current_);
            current_->analog[cmd.number] = cmd.value;
            std::printf("sent %s analog input %d at %d\n", bytes.c_str(), cmd.number, cmd.value);
            break;
        }
        case script_command::refresh:
            begin_action();
            if (!link_write(current_->line, std::string(1, REFRESH_REQUEST)))
                return line_failed("cannot send to", *current_);
            std::printf("sent ! refresh\n");
            break;
        case script_command::to_sim:
            begin_action();
            if (!send_to_sim(side_, cmd.text)) {
                std::fprintf(stderr, "vorkel-panel: the simulator side takes no more lines\n");
                return 1;
            }
            std::printf("sent to the simulator: %s\n", shown_text(cmd.text).c_str());
            break;
        case script_command::wait:
            begin_action();
            // With no expect given, true can only mean that the time has passed.
            if (!serve_until(steady::now() + std::chrono::milliseconds(cmd.number), nullptr))
                return 1;
            break;
        case script_command::timeout:
            timeout_ms_ = cmd.number;
            break;
        case script_command::expect_display:
        case script_command::expect_lamp:
        case script_command::expect_open:
        case script_command::expect_sim: {
            // Ends the run of actions, so the next action takes a fresh mark. Several expects in a
            // row all search from the same mark.
            in_actions_ = false;
            const std::string what = shown_text(trim(line));
            bool met = false;
            // `met` has to start out false: serve_until() also returns true at the deadline and
            // then leaves it untouched.
            if (!serve_until(steady::now() + std::chrono::milliseconds(timeout_ms_), &cmd, &met))
                return 1;
            std::printf("%s: %s\n", met ? "ok" : "FAILED", what.c_str());
            std::fflush(stdout);
            if (!met) {
                std::fprintf(stderr, "vorkel-panel: %s: not shown within %d ms: %s%s\n",
                             current_->name.c_str(), timeout_ms_, what.c_str(),
                             what_is_shown(cmd).c_str());
                return 1;
            }
            break;
        }
        }
        std::fflush(stdout);
        return 0;
    }

    // Display and lamp expects look at the latest frame whenever it came, so one that already
    // matches is met at once, even if the frame is older than the last action. An open counts from
    // the moment the line was made. Only side lines are tied to the mark.
    bool shows(const script_command& cmd) const
    {
        const panel_state& state = current_->state;
        if (cmd.op == script_command::expect_display)
            return state.display_count > 0 &&
                   display_matches(cmd, display_at(state.display, cmd.place));
        if (cmd.op == script_command::expect_open) return current_->line.opens_seen > 0;
        if (cmd.op == script_command::expect_sim) {
            // With the mark at 4 and 6 lines, indexes 4 and 5 are searched; with look_back set,
            // all from 0. Lines are not used up by a match, so the same line can meet a second
            // expect.
            for (std::size_t i = cmd.look_back ? 0 : mark_; i < side_.lines.size(); ++i)
                if (trim(side_.lines[i]) == cmd.text) return true;
            return false;
        }
        // Until a first lamp frame has come no lamp expect can be met, not even one for a lamp
        // that is off.
        return state.lamp_count > 0 && lamp_state(state.lamps, cmd.number) == cmd.text[0];
    }

    // What the panel showed in place of what a failed expect asked for.
    std::string what_is_shown(const script_command& cmd) const
    {
        const panel_state& state = current_->state;
        if (cmd.op == script_command::expect_display)
            return state.display_count == 0
                       ? " (no display frame came)"
                       : " (it shows \"" +
                             shown_text(display_at(state.display, cmd.place)) + "\")";
        if (cmd.op == script_command::expect_open) return " (the plug-in has not opened it)";
        if (cmd.op == script_command::expect_lamp) {
            if (state.lamp_count == 0) return " (no lamp frame came)";
            const char s = lamp_state(state.lamps, cmd.number);
            return std::string(" (it is ") +
                   (s == '1' ? "on" : s == '0' ? "off" : s == ' ' ? "unbound" : "neither") + ")";
        }
        return std::string();
    }

    // Returns the script's exit code for a failure, so that a caller can report and return in one
    // statement.
    int line_failed(const char* what, const panel_unit& unit)
    {
        std::fprintf(stderr, "vorkel-panel: %s %s\n", what, unit.line.device.c_str());
        return 1;
    }

    // Takes in what the lines and the side have, printing each frame (led by
    // the panel's name when there are several) and each side line. False when
    // a line is gone.
    bool take_in(const std::vector<pollfd>& ready)
    {
        // `ready` must come from wait_any(), which puts the units first, in order, and the side
        // right after them. A lost line does not end the loop: the other panels and the side are
        // still read and printed, and the loss is returned at the end.
        bool alive = true;
        for (std::size_t i = 0; i < units_.size(); ++i) {
            if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            panel_unit& unit = units_[i];
            std::vector<frame> got;
            std::string sent;
            // The frames are printed before `up` is looked at, so what arrived just before the
            // line went is still shown.
            bool up = receive(unit, got, sent);
            for (const frame& f : got) {
                if (units_.size() > 1) std::printf("%s: ", unit.name.c_str());
                std::printf("%s\n", format_frame(f).c_str());
            }
            if (!sent.empty()) {
                if (units_.size() > 1) std::printf("%s: ", unit.name.c_str());
                std::printf("sent %s as a board does\n", sent.c_str());
            }
            if (!up) {
                line_failed("lost the line to", unit);
                alive = false;
            }
        }
        if (side_may_have_lines(side_, ready[units_.size()].revents)) {
            // The new lines are the last `added` ones: with 7 lines of which 2 are new, indexes 5
            // and 6 are printed.
            const std::size_t added = take_side(side_);
            for (std::size_t i = side_.lines.size() - added; i < side_.lines.size(); ++i)
                std::printf("sim: %s\n", side_.lines[i].c_str());
        }
        std::fflush(stdout);
        return alive;
    }

    // Waits up to `ms` (-1: without end) for the lines, the side and, with
    // `script` set, the script. Returns the poll records; `n` what poll gave.
    std::vector<pollfd> wait_any(int ms, bool script, int& n)
    {
        std::vector<pollfd> p;
        for (const panel_unit& unit : units_) p.push_back({unit.line.fd, POLLIN, 0});
        p.push_back({side_poll_fd(side_), POLLIN, 0});  // a negative descriptor is passed over
        if (script) p.push_back({script_fd_, POLLIN, 0});
        // While a file is followed the wait is shortened, so poll may give 0 well before `ms` has
        // passed. Callers have to check their own deadline and not take 0 as the end of the wait.
        n = poll(p.data(), static_cast<nfds_t>(p.size()), side_wait_ms(side_, ms));
        return p;
    }

    // Serves the lines until `deadline`, or with `expect` until the panel or
    // the side shows what it asks for (`met` then says which came first).
    // False when a line is gone or a stop was asked for.
    bool serve_until(steady::time_point deadline, const script_command* expect, bool* met = nullptr)
    {
        for (;;) {
            // Tested before the deadline, so an expect that already holds is met even with no time
            // left, and whatever the last take_in() brought still counts.
            if (expect != nullptr && shows(*expect)) {
                *met = true;
                return true;
            }
            int left = ms_until(deadline);
            if (left == 0) return true;
            int n;
            std::vector<pollfd> p = wait_any(left, false, n);
            // A signal makes poll return early with an error, so the stop is looked at before the
            // records are used.
            if (stop_requested()) return false;
            // A followed file is never reported by poll, so it has to be read after each shortened
            // wait, even when nothing else was ready.
            if ((n > 0 || side_.follow) && !take_in(p)) return false;
        }
    }

    // Reads the script to its end into text_. 0 when read, 1 when a line
    // failed or a stop was asked for.
    int read_script()
    {
        for (;;) {
            int n;
            std::vector<pollfd> p = wait_any(-1, true, n);
            if (stop_requested()) return 1;
            if (n < 0) continue;
            if (!take_in(p)) return 1;
            // The script's record is the last one wait_any() added. A writer that closes its pipe
            // may give POLLHUP alone; the read then returns 0, which ends the script.
            if ((p.back().revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[512];
                ssize_t got = read(script_fd_, chunk, sizeof chunk);
                if (got > 0)
                    text_.append(chunk, static_cast<std::size_t>(got));
                else if (got == 0 || errno != EINTR)
                    return 0;
            }
        }
    }

    std::vector<panel_unit>& units_;
    side_feed& side_;
    int script_fd_;
    // Set by run() just before the first command. The waiting functions do not use it, which lets
    // read_script() serve the lines while it is still null.
    panel_unit* current_ = nullptr;
    std::string text_;
    int timeout_ms_ = DEFAULT_EXPECT_TIMEOUT_MS;
    std::size_t mark_ = 0;     // the first side line after the latest action
    bool in_actions_ = false;  // the latest command was an action
};

}  // namespace

// A panel without capabilities sends nothing and counts as greeted. `sent` grows only once the
// whole greeting is written, so it never reports a failed one.
bool greet(panel_unit& unit, std::string& sent)
{
    if (unit.capabilities == 0) return true;
    const std::string bytes = capability_frame(unit.capabilities) + REFRESH_REQUEST;
    if (!link_write(unit.line, bytes)) return false;
    sent += bytes;
    return true;
}

bool receive(panel_unit& unit, std::vector<frame>& got, std::string& sent)
{
    link& l = unit.line;
    panel_state& state = unit.state;
    char buffer[1024];
    // The caller may pass a vector that already holds frames; only those decoded in this call may
    // change the state.
    std::size_t first = got.size();
    int n;
    // Reads until the line has nothing more or fails. The failure is acted on only after the loop
    // over the frames, so those that came before it still reach the state.
    while ((n = link_read(l, buffer, sizeof buffer)) > 0)
        unit.decoder.feed(buffer, static_cast<std::size_t>(n), got);
    // Counters rather than a flag: if opens_seen went from 1 to 3 since the last call, one
    // greeting answers both opens. It goes out before any switch positions asked for in the same
    // batch.
    if (l.opens_seen != unit.opens_answered) {
        unit.opens_answered = l.opens_seen;
        if (!greet(unit, sent)) return false;
    }
    for (std::size_t i = first; i < got.size(); ++i) {
        switch (got[i].kind) {
        case frame_kind::display:
            state.display = got[i];
            ++state.display_count;
            break;
        case frame_kind::lamps:
            state.lamps = got[i];
            ++state.lamp_count;
            break;
        case frame_kind::key:
            state.key = got[i];
            ++state.key_count;
            break;
        case frame_kind::refresh:
            ++state.refresh_count;
            break;
        case frame_kind::switch_request: {
            ++state.switch_request_count;
            std::string positions;
            // One frame per known switch, in rising key order. With switches 3 and 7 and only 7
            // held, that is a release of 3 and then a press of 7. With no switch known, nothing is
            // sent.
            for (int key : unit.switches)
                positions += key_frame(unit.held.count(key) > 0 ? KIND_PRESS : KIND_RELEASE, key);
            if (!positions.empty() && !link_write(l, positions)) return false;
            sent += positions;
            break;
        }
        case frame_kind::bad:
            ++state.bad_count;
            break;
        }
    }
    if (n < 0) return false;
    // A serial device that went away reads as nothing but reports a hang-up.
    pollfd p = {l.fd, POLLIN, 0};
    // A hang-up together with POLLIN means bytes are still waiting, so the line counts as up until
    // a later call has read them.
    return !(poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
             (p.revents & POLLIN) == 0);
}

// Reads until the descriptor has no more to give, so a pipe must be non-blocking or the last read
// would hold up the panels. A line cut off between two reads waits in `pending` for its rest,
// across calls if need be.
std::size_t take_side(side_feed& side)
{
    std::size_t before = side.lines.size();
    char chunk[1024];
    for (;;) {
        if (side.fd < 0) break;
        ssize_t n = read(side.fd, chunk, sizeof chunk);
        if (n > 0) {
            side.pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && side.follow) {
            // A file written anew from its start is read from there again.
            struct stat st;
            // With 900 bytes read and a file that is now 120 long, the offset lies past the end,
            // which shows that the file was cut. The unfinished line in `pending` belonged to the
            // old content and must not be joined to the new.
            if (fstat(side.fd, &st) == 0 && st.st_size < lseek(side.fd, 0, SEEK_CUR)) {
                lseek(side.fd, 0, SEEK_SET);
                side.pending.clear();
                continue;
            }
            // For a followed file the end is only the end so far, so the descriptor stays open and
            // its offset marks where the next call goes on.
            break;
        }
        if (n == 0 || errno != EAGAIN) {
            // Setting fd to -1 marks the feed as ended: poll passes over it, and
            // side_may_have_lines() says no from then on. The lines already taken stay available
            // to expects.
            close(side.fd);
            side.fd = -1;
        }
        break;
    }
    // At the end of the feed, a last line without its newline counts too.
    if (side.fd < 0 && !side.pending.empty() && side.pending.back() != '\n') side.pending += '\n';
    // "ab\ncd" adds the line "ab" and leaves "cd" pending. Lines are made screen-safe as they are
    // stored, so the script's matching sees that form as well.
    for (std::size_t end; (end = side.pending.find('\n')) != std::string::npos;) {
        // Side lines reach the screen.
        side.lines.push_back(screen_safe(side.pending.substr(0, end)));
        side.pending.erase(0, end + 1);
    }
    return side.lines.size() - before;
}

int side_poll_fd(const side_feed& side)
{
    return side.follow ? -1 : side.fd;
}

int side_wait_ms(const side_feed& side, int ms)
{
    constexpr int FOLLOW_MS = 100;
    if (!side.follow || side.fd < 0) return ms;
    // While following, -1 and 250 both become 100, and 40 stays 40: the wait is only ever
    // shortened.
    return ms < 0 || ms > FOLLOW_MS ? FOLLOW_MS : ms;
}

bool side_may_have_lines(const side_feed& side, short revents)
{
    // A followed file has no poll result to go by, so it is tried every time; take_side() simply
    // adds nothing when the file has not grown.
    return side.fd >= 0 && (side.follow || (revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

bool send_to_sim(const side_feed& side, const std::string& line)
{
    if (side.to_sim < 0) return false;
    // One write: lines from elsewhere on the same pipe stay whole.
    const std::string text = line + "\n";
    ssize_t n;
    do {
        n = write(side.to_sim, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // A partly taken line counts as failure and its rest is not sent, since a second write could
    // land behind another writer's text.
    return n == static_cast<ssize_t>(text.size());
}

void release_held(panel_unit& unit)
{
    // The result is passed over on purpose of the loop: one failed write does not keep the
    // remaining keys from being tried. `switches` is left alone, so these keys are reported as off
    // afterwards.
    for (int key : unit.held) link_write(unit.line, key_frame(KIND_RELEASE, key));
    unit.held.clear();
}

void catch_stop_signals()
{
    // The flags stay zero, so SA_RESTART is not set and a blocked read or write also returns with
    // EINTR, not only poll. That brings the loops back to their check of stop_requested().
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

int run_script(std::vector<panel_unit>& units, side_feed& side, int script_fd)
{
    return script_runner(units, side, script_fd).run();
}

}  // namespace panel
