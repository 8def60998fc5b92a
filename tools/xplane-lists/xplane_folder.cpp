#include "xplane_folder.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

file_place place_of(const std::string& file)
{
    file_place place;
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(file), ec).parent_path();
    if (ec) return place;
    // The folder named ".." or "." is resolved as the system does, so that
    // the folders above it are the real ones.
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (!ec) folder = resolved;
    for (fs::path at = folder;; at = at.parent_path()) {
        if (fs::is_directory(at / "Resources" / "plugins", ec)) {
            place.xplane = at.string();
            place.common = (at / "Resources" / "plugins" / "vorkel.ini").string();
            place.is_common = same_file(file, place.common);
            return place;
        }
        if (at == at.parent_path()) return place;
    }
}
