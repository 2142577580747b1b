/*
 * TempFolder makes a uniquely named folder with mkdtemp under TMPDIR, or under /tmp when that is
 * unset or empty, and on destruction deletes it with all it holds, ignoring errors. The whole-file
 * helpers write and read files in binary mode.
 */
#include "unit/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/plyswap-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Tests may leave entries without write or search permission behind.
  std::error_code ignored;
  // Owner permissions are added to every entry first so that remove_all can enter and empty each
  // folder. Symlinks are skipped so their targets are not changed, and an error ends the walk.
  std::filesystem::recursive_directory_iterator entry(path_, ignored), end;
  for (; !ignored && entry != end; entry.increment(ignored)) {
    if (entry->is_symlink(ignored)) continue;
    std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void writeWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write shows in the stream's state, which is checked once after the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, since nothing is read.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
