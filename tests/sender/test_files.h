#pragma once

#include <filesystem>
#include <string>

namespace quillet::test {

// A private folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path Path(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The file's bytes; false when it cannot be read.
bool ReadFile(const std::filesystem::path& path, std::string* bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces every `from` in `text` by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The local host name, as HELO should carry it.
std::string LocalHostName();

}  // namespace quillet::test
