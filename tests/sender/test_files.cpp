/*
 * Gives the tests scratch folders, whole-file reads and writes, and small text helpers; failing to
 * make a folder or write a file throws, while a file that cannot be opened for reading gives false
 * or an empty string.
 */
#include "tests/sender/test_files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-sender-XXXXXX");
    // mkdtemp writes the unique name over the X characters in place, so pattern then holds the
    // real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::string bytes;
    ReadFile(path, &bytes);
    return bytes;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so replacing "a" by "aa" ends; `from` must not
    // be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string LocalHostName() {
    char name[900] = {};
    // The last byte stays zero, so a cut-off name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace quillet::test
