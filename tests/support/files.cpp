/*
 * Gives a test a folder of its own and, through scoped_workdir, makes it the process's working
 * folder. Filesystem failures land in error codes: a folder that could not be made shows as an
 * empty path(), which scoped_workdir and the removal both test first. Undoing runs in reverse,
 * back to the previous working folder and then the removal.
 */
#include "files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define process_id _getpid
#else
#include <unistd.h>
#define process_id getpid
#endif

namespace fs = std::filesystem;

temp_folder::temp_folder(const char* prefix)
{
    static std::atomic<int> made{0};
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    // The process id keeps parallel test programs apart, the count the
    // folders of one program; a name already taken is skipped.
    for (int tries = 0; tries < 100; ++tries) {
        // The count rises on each try, not each success: with the default prefix, process 812
        // tries "vorkel-test-812-1", then "vorkel-test-812-2" if the first is taken.
        const fs::path candidate =
            base / (std::string(prefix) + "-" + std::to_string(process_id()) + "-" +
                    std::to_string(++made));
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

temp_folder::~temp_folder()
{
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
}

std::string temp_folder::write(const std::string& name, const std::string& text) const
{
    const std::string file = (fs::path(path_) / name).string();
    write_file(file, text);
    return file;
}

scoped_workdir::scoped_workdir()
{
    std::error_code ec;
    previous_ = fs::current_path(ec).string();
    if (path().empty()) return;
    fs::create_directories(fs::path(path()) / "Resources" / "plugins", ec);
    fs::current_path(path(), ec);
    if (ec) fprintf(stderr, "cannot work in %s: %s\n", path().c_str(), ec.message().c_str());
}

scoped_workdir::~scoped_workdir()
{
    // Leave the folder before it is removed.
    std::error_code ec;
    // folder_ is a member, so its destructor, which deletes the folder, runs only after this body.
    fs::current_path(previous_, ec);
    if (ec) fprintf(stderr, "cannot return to %s: %s\n", previous_.c_str(), ec.message().c_str());
}

void write_file(const std::string& path, const std::string& text)
{
    // Binary mode keeps Windows from turning "\n" into "\r\n", so the file holds exactly the bytes
    // of text.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Copying nothing sets the fail bit on text, but str() ignores it, so an empty or unopened
    // file gives "".
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}
