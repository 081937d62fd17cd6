/*
 * Creates a uniquely named directory and resolves relative names below it; files are written and
 * read whole, in binary mode.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korva_testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korva-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::read(std::string_view relative) const {
  return read_file(path_ / relative);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  // A file that can't be opened gives an empty string, just as an empty one does.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace korva_testing
