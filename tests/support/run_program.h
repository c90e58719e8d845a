#pragma once
// Runs a command line through the shell and captures its exit status, standard output and
// standard error; reads files and numbers; finds the shared real test data; makes scratch folders.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The numbers of a text, in order, up to the first word that is none.
inline std::vector<double> numbers(const std::string& text)
{
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

inline CommandResult runCommand(const std::string& command)
{
    static int counter = 0;
    const auto base = std::filesystem::temp_directory_path() /
                      ("zaffrel_cmd_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    const std::string outFile = base.string() + ".out";
    const std::string errFile = base.string() + ".err";
    const int raw = std::system(("( " + command + " )" + " >" + quote(outFile) + " 2>" + quote(errFile) + " </dev/null").c_str());
    CommandResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return r;
}

// Standard output and error of a command line as one text, in the order they were written;
// status receives the exit status (-1 when it did not exit).
inline std::string runMerged(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = ::pclose(f);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool haveTool(const std::string& name) { return runCommand("command -v " + name).status == 0; }

inline std::string zaffrelBinary() { return std::string(ZAFFREL_BINARY_DIR) + "/zaffrel"; }
inline std::string fixtureWriter() { return std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR "/tests/fixtures/make_dng.py"; }

// The real sample files beside the project (or where ZAFFREL_SHARED_DIR points); empty when
// they are absent, as in a user's clone.
inline std::string realTestData(const std::string& name)
{
    const char* env = std::getenv("ZAFFREL_SHARED_DIR");
    const std::filesystem::path shared =
        env && *env ? std::filesystem::path(env) : std::filesystem::path(ZAFFREL_SOURCE_DIR) / ".." / "shared";
    const std::filesystem::path p = shared / "testdata" / "real" / name;
    return std::filesystem::exists(p) ? p.lexically_normal().string() : std::string();
}

// A fresh folder removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("zaffrel_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
