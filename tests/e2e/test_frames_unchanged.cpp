// The frames a board gets that never said what it understands, byte for
// byte as the files in frames/ hold them, over the layouts the other tests
// and docs/PROTOCOL.md pin; and the same frames for a board that asked for
// the switch request alone ({CAP02}), which gets no points.
//
// Each file in frames/ is one case: the simulator's datarefs ("float NAME V",
// "int NAME V", "floats NAME V..." and "ints NAME V..." for arrays), the
// sections of vorkel.ini, then "--- frames" and the display and lamp frame
// recorded. With VORKEL_RECORD_FRAMES=1 the run writes what it got there
// in place of checking it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "log_text.h"
#include "memsim.h"
#include "plugin_host.h"
#include "plugin_under_test.h"
#include "pty.h"

namespace {

namespace fs = std::filesystem;

const char FRAMES_MARK[] = "--- frames";

fs::path cases_folder()
{
    return fs::path(__FILE__).parent_path() / "frames";
}

std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(cases_folder()))
        if (e.path().extension() == ".case") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct layout_case {
    std::string datarefs;  // the lines before the first section
    std::string ini;       // the sections
    std::string display, lamps;
};

bool read_case(const std::string& name, layout_case& c)
{
    std::ifstream in(cases_folder() / (name + ".case"));
    if (!in) return false;
    std::string line;
    bool in_ini = false;
    std::vector<std::string> frames;
    bool in_frames = false;
    while (std::getline(in, line)) {
        if (line == FRAMES_MARK) {
            in_frames = true;
        } else if (in_frames) {
            if (!line.empty()) frames.push_back(line);
        } else if (!line.empty() && line[0] == '#' && !in_ini) {
            continue;
        } else {
            in_ini = in_ini || (!line.empty() && line[0] == '[');
            (in_ini ? c.ini : c.datarefs) += line + "\n";
        }
    }
    if (frames.size() == 2) c.display = frames[0], c.lamps = frames[1];
    return true;
}

void add_datarefs(const std::string& lines)
{
    std::istringstream in(lines);
    std::string kind, name;
    while (in >> kind >> name) {
        std::string rest;
        std::getline(in, rest);
        std::istringstream values(rest);
        std::vector<double> v;
        for (double x; values >> x;) v.push_back(x);
        if (kind == "float") {
            memsim::add_float(name, static_cast<float>(v.at(0)));
        } else if (kind == "int") {
            memsim::add_int(name, static_cast<int>(v.at(0)));
        } else if (kind == "floats") {
            memsim::add_float_array(name, static_cast<int>(v.size()));
            for (std::size_t k = 0; k < v.size(); ++k)
                memsim::set_float_element(name, static_cast<int>(k), static_cast<float>(v[k]));
        } else if (kind == "ints") {
            memsim::add_int_array(name, static_cast<int>(v.size()));
            for (std::size_t k = 0; k < v.size(); ++k)
                memsim::set_int_element(name, static_cast<int>(k), static_cast<int>(v[k]));
        } else {
            ADD_FAILURE() << "unknown dataref kind " << kind;
        }
    }
}

// The runs from "{" to "}" in what the panel received; frames hold no braces.
std::vector<std::string> runs_of(const std::string& bytes)
{
    std::vector<std::string> runs;
    for (std::size_t at = 0; (at = bytes.find('{', at)) != std::string::npos;) {
        const std::size_t end = bytes.find('}', at);
        if (end == std::string::npos) break;
        runs.push_back(bytes.substr(at, end - at + 1));
        at = end + 1;
    }
    return runs;
}

// What the line holds now, without waiting.
std::string waiting_bytes(int fd)
{
    std::string got;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

struct variant {
    std::string name;
    std::string capability;  // what the board says after the first frame, or ""
};

void PrintTo(const variant& v, std::ostream* os)
{
    *os << v.name;
}

class FramesUnchanged : public ::testing::TestWithParam<std::tuple<std::string, variant>> {};

TEST_P(FramesUnchanged, ForABoardThatAskedForNoPoints)
{
    const std::string name = std::get<0>(GetParam());
    const variant board = std::get<1>(GetParam());
    layout_case c;
    ASSERT_TRUE(read_case(name, c)) << name;
    const bool record = std::getenv("VORKEL_RECORD_FRAMES") != nullptr;

    scoped_workdir dir;
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    memsim::reset();
    add_datarefs(c.datarefs);
    write_file("Resources/plugins/vorkel.ini",
               "[mode]\nlog = on\n[serial]\nport_0 = " + panel.slave_path() + "\n" + c.ini);
    plugin_binary plugin;
    std::string error;
    ASSERT_TRUE(plugin_load(plugin_under_test(), &plugin, &error)) << error;
    char title[256], signature[256], description[256];
    ASSERT_EQ(plugin.start(title, signature, description), 1);
    ASSERT_EQ(plugin.enable(), 1);

    // The board speaks once the first frame shows the port is open, then asks
    // for updates until a display and a lamp frame have come twice each: the
    // values stand still, so every frame after the first poll is the same.
    std::string got;
    int displays = 0, lamps = 0;
    bool spoke = false;
    std::string display, lamp;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; (displays < 2 || lamps < 2) && std::chrono::steady_clock::now() < end;
         ++frame) {
        memsim::run_flight_loop(1.0f / 60);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        got += waiting_bytes(panel.master());
        if (!spoke && !got.empty()) {
            spoke = true;
            if (!board.capability.empty()) panel.send(board.capability);
            got.clear();  // what came before the board spoke
        }
        if (spoke && frame % 10 == 0) panel.send("!");
        displays = lamps = 0;
        for (const std::string& run : runs_of(got)) {
            if (run.compare(0, 4, "{7SG") == 0) ++displays, display = run;
            if (run.compare(0, 4, "{LED") == 0) ++lamps, lamp = run;
        }
    }
    plugin.disable();
    plugin.stop();
    plugin_unload(&plugin);

    ASSERT_GE(displays, 2) << got << memsim::debug_log() << read_log();
    ASSERT_GE(lamps, 2) << got;
    for (const std::string& run : runs_of(got)) {
        const bool allowed = run.compare(0, 4, "{7SG") == 0 || run.compare(0, 4, "{LED") == 0 ||
                             (board.capability == "{CAP02}" && run == "{SYN}");
        EXPECT_TRUE(allowed) << "a frame this board never gets: " << run;
        if (run.compare(0, 4, "{7SG") == 0) {
            EXPECT_EQ(run, display) << "values stood still";
        } else if (run.compare(0, 4, "{LED") == 0) {
            EXPECT_EQ(run, lamp) << "values stood still";
        }
    }
    if (record && board.capability.empty()) {
        const fs::path file = cases_folder() / (name + ".case");
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t mark = text.find(FRAMES_MARK);
        std::ofstream(file) << text.substr(0, mark) << FRAMES_MARK << "\n"
                            << display << "\n"
                            << lamp << "\n";
        return;
    }
    EXPECT_EQ(display, c.display) << name;
    EXPECT_EQ(lamp, c.lamps) << name;
}

std::string case_title(const ::testing::TestParamInfo<FramesUnchanged::ParamType>& info)
{
    std::string title = std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    for (char& ch : title)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return title;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FramesUnchanged,
                         ::testing::Combine(::testing::ValuesIn(case_names()),
                                            ::testing::Values(variant{"silent", ""},
                                                              variant{"cap02", "{CAP02}"})),
                         case_title);

}  // namespace
