// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes; and whole-file helpers for tests that check
// what a file holds byte for byte.
#pragma once

#include <string>
#include <string_view>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The full name of an entry in the folder.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Creates or replaces the file with exactly these bytes.
void writeWholeFile(const std::string& path, std::string_view bytes);
// Every byte of the file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);
