// The drawing file of the process.
#include "Visualization/DrawText/WriteQCircuitTextFile.h"

#include "Core/RozudavCircuit/ErrorReport.h"

// Never destroyed: a thread of the program may still draw while the process
// exits. Each write is flushed, so nothing is lost.
WriteQCircuitTextFile& WriteQCircuitTextFile::get_instance(const std::string& name) {
  static auto* const instance = new WriteQCircuitTextFile(name);
  return *instance;
}

WriteQCircuitTextFile::WriteQCircuitTextFile(const std::string& name) : m_file_name(name) {
  m_out.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
}

WriteQCircuitTextFile::~WriteQCircuitTextFile() {
  if (m_out.is_open()) m_out.close();
}

void WriteQCircuitTextFile::write(const std::string& text) {
  if (!m_out.is_open()) {
    Korvo3::report_warning_line(__FILE__, __LINE__, __func__, "Can NOT open the output file: " + m_file_name);
    return;
  }
  if (m_count != 0) {
    m_out << "\n\n\n"
          << "//-----------------------  QCircuit_" << (m_count - 1) << " END -----------------------"
          << "\n\n\n";
  }
  m_out << text << "\n";
  m_out.flush();
  ++m_count;
}
