/*
 * Gives each test a fresh directory under the system temp path, made by mkdtemp from the
 * hxtest-XXXXXX template and removed with all its contents when the object goes. WriteFile creates
 * missing parent directories before writing bytes, and ReadFile returns a whole file, both in
 * binary mode.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hx::test {

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hxtest-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path with a trailing '/'.
  std::string path() const { return path_ + "/"; }
  std::string operator/(const std::string& rel) const { return path() + rel; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace hx::test
