// Temporary folders and whole-file reads and writes.
#pragma once

#include <string>

// A fresh folder of its own under the system's temporary folder, removed with
// everything in it when it goes. path() is empty if none could be made.
class temp_folder {
public:
    explicit temp_folder(const char* prefix = "vorkel-test");
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `text` to the file `name` in the folder; its full path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// A temporary folder laid out like the simulator's (Resources/plugins/ in
// it), made the working folder; the previous one is restored when it goes.
class scoped_workdir {
public:
    scoped_workdir();
    ~scoped_workdir();
    scoped_workdir(const scoped_workdir&) = delete;
    scoped_workdir& operator=(const scoped_workdir&) = delete;

    const std::string& path() const { return folder_.path(); }

private:
    std::string previous_;
    temp_folder folder_;
};

void write_file(const std::string& path, const std::string& text);
// The file's bytes as they are; "" when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
