#include "platform/directory_list.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"

namespace platform {

bool listRegularFiles(const std::string& utf8Folder, std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    names.clear();
    std::error_code ec;
    const fs::path folder = pathFromUtf8(utf8Folder);
    if (!fs::is_directory(folder, ec)) return false;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // The throwing increment: a failure between entries is reported, not taken as the end.
    for (const fs::directory_iterator end; it != end; ++it) {
        std::error_code statusError;
        if (it->is_regular_file(statusError)) names.push_back(utf8FromPath(it->path().filename()));
    }
    return true;
}

} // namespace platform
