#pragma once
// The one file of a process that text drawings are appended to.

#include <cstdint>
#include <fstream>
#include <string>

class WriteQCircuitTextFile {
 public:
  // The first call opens (and empties) the file `name`; later calls return
  // the same writer and ignore their argument.
  static WriteQCircuitTextFile& get_instance(const std::string& name);

  // Appends one drawing, after a separator line from the second on. When the
  // file could not be opened it reports that on standard error instead.
  void write(const std::string& text);

  WriteQCircuitTextFile(const WriteQCircuitTextFile&) = delete;
  WriteQCircuitTextFile& operator=(const WriteQCircuitTextFile&) = delete;
  ~WriteQCircuitTextFile();

 private:
  explicit WriteQCircuitTextFile(const std::string& name);

  std::ofstream m_out;
  uint32_t m_count = 0;
  std::string m_file_name;
};
