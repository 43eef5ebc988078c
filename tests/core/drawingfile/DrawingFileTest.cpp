// The drawing file is one per process: the first name given wins for the
// life of the process, so the unopenable-name case runs in a fresh child.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Visualization/DrawText/DrawPicture.h"

namespace {

using namespace Korvo3;
namespace fs = std::filesystem;

fs::path fresh_directory(const std::string& tag) {
  const fs::path dir = fs::temp_directory_path() / ("korvo-drawing-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Draws a one-gate circuit and presents it to `file_name`.
std::string present_gate(const std::string& gate_name, const std::string& file_name, std::string* returned) {
  QCircuit circuit;
  circuit << create_gate(gate_name, {0}, {});
  DrawPicture picture(circuit, {{"all", 1}}, 120);
  std::vector<size_t> qubits{0};
  picture.init(qubits, qubits);
  picture.draw_by_layer();
  *returned = picture.present(file_name);
  DrawPicture plain(circuit, {{"all", 1}}, 120);
  plain.init(qubits, qubits);
  plain.draw_by_layer();
  return plain.present("");
}

TEST(DrawingFile, DrawingsAreAppendedToTheFirstFileWithSeparators) {
  const fs::path dir = fresh_directory("append");
  const fs::path first = dir / "first.txt";
  const fs::path second = dir / "second.txt";
  std::ofstream(first) << "left from before\n";

  std::string returned_h, returned_x, returned_y;
  const std::string h = present_gate("H", first.string(), &returned_h);
  EXPECT_EQ(returned_h, h);
  EXPECT_EQ(read_file(first), h + "\n");

  const std::string x = present_gate("X", second.string(), &returned_x);
  const std::string y = present_gate("Y", "", &returned_y);  // an empty name writes nothing
  const std::string z = present_gate("Z", first.string(), &returned_x);
  EXPECT_FALSE(fs::exists(second));
  const std::string separator = "\n\n\n//-----------------------  QCircuit_0 END -----------------------\n\n\n";
  const std::string separator_1 = "\n\n\n//-----------------------  QCircuit_1 END -----------------------\n\n\n";
  EXPECT_EQ(read_file(first), h + "\n" + separator + x + "\n" + separator_1 + z + "\n");
  EXPECT_EQ(returned_y, y);
  fs::remove_all(dir);
}

// Runs in a re-executed child, where no drawing file has been opened yet.
void unopenable_first_name(const fs::path& dir, const std::string& missing, const fs::path& later) {
  std::string returned;
  const std::string expected = present_gate("H", missing, &returned);
  if (returned != expected) std::exit(2);
  present_gate("X", later.string(), &returned);
  const bool created = fs::exists(later);
  fs::remove_all(dir);
  std::exit(created ? 3 : 0);
}

TEST(DrawingFileDeathTest, UnopenableFirstNameReportsAtEveryDrawing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fresh_directory("unopenable");
  const std::string missing = (dir / "no-such-directory" / "draw.txt").string();
  const fs::path later = dir / "later.txt";
  // The child re-runs this body, so its directory carries its own process id.
  const std::string line =
      "DrawText\\.cpp [0-9]+ write Can NOT open the output file: [^\n]*/no-such-directory/draw\\.txt\n";
  EXPECT_EXIT(unopenable_first_name(dir, missing, later), ::testing::ExitedWithCode(0), "^" + line + line + "$");
  fs::remove_all(dir);
}

}  // namespace
