// Every text the reader takes is written back as a text that reads again to
// the same program: the texts of the edge cases, then seeded mutants of the
// texts users see in the documentation.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "ReaderTestSupport.h"

namespace {

using namespace Korvo3;

std::vector<QGate> gates_of(const QProg& program) {
  std::vector<QGate> gates;
  for (const auto& node : program.flatten_operations())
    if (const auto* gate = std::get_if<QGate>(&node)) gates.push_back(*gate);
  return gates;
}

std::vector<QGate> unitary_only(const std::vector<QGate>& gates) {
  std::vector<QGate> kept;
  for (const auto& gate : gates)
    if (gate.gate_type() != BARRIER && gate.gate_type() != ECHO && gate.gate_type() != IDLE) kept.push_back(gate);
  return kept;
}

// Empty when `second` has the gates and measurements of `first`, in order,
// parameters within the 17 decimals the texts are written with; else what differs.
std::string difference(const QProg& first, const QProg& second) {
  const auto a = compiler_test::describe(first);
  const auto b = compiler_test::describe(second);
  if (a != b) {
    std::string text = "first:\n";
    for (const auto& line : a) text += "  " + line + "\n";
    text += "second:\n";
    for (const auto& line : b) text += "  " + line + "\n";
    return text;
  }
  const auto g = gates_of(first), h = gates_of(second);
  for (size_t k = 0; k < g.size(); ++k)
    for (size_t p = 0; p < g[k].parameters().size(); ++p) {
      const double x = g[k].parameters()[p], y = h[k].parameters()[p];
      if (std::fabs(x - y) > 1e-15 * std::max(1.0, std::fabs(x)))
        return "gate " + std::to_string(k) + " parameter " + std::to_string(p) + " differs";
    }
  return {};
}

// Reads `text`; when it reads, checks that its written text reads to the same
// program and is written again as the same text. Returns whether it read.
bool check_round_trip(const std::string& text, std::string& failure) {
  std::unique_ptr<QProg> first;
  try {
    first = std::make_unique<QProg>(text, false);
  } catch (const std::exception&) {
    return false;
  }
  const std::string written = first->elvanir(17);
  try {
    const QProg second(written, false);
    const std::string differs = difference(*first, second);
    if (!differs.empty())
      failure = differs;
    else if (second.elvanir(17) != written)
      failure = "written again as\n" + second.elvanir(17);
  } catch (const std::exception& error) {
    failure = std::string("its text is refused: ") + error.what();
  }
  if (!failure.empty()) failure = "read:\n" + text + "\nwritten:\n" + written + "\n" + failure;
  return true;
}

// Texts the reader takes whose written form once failed to read: a barrier
// read while the register is empty holds no qubit; blocks may hold nothing.
TEST(ElvanIRRoundTrip, EdgeTextsReadBackToTheSameProgram) {
  struct Case {
    const char* text;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"BARRIER q", "QINIT 1\nCREG 1\nQINIT 0\nBARRIER q\nQINIT 1\n"},
      {"QINIT 0\nBARRIER q\n", "QINIT 1\nCREG 1\nQINIT 0\nBARRIER q\nQINIT 1\n"},
      {"BARRIER q\nQINIT 3\nCREG 1\nH q[2]\n", "QINIT 3\nCREG 1\nQINIT 0\nBARRIER q\nQINIT 3\nH q[2]\n"},
      {"QINIT 2\nCREG 2\nX q[1]\nQINIT 0\nBARRIER q\nQINIT 2\nMEASURE q[1],c[1]\n",
       "QINIT 2\nCREG 2\nX q[1]\nQINIT 0\nBARRIER q\nQINIT 2\nMEASURE q[1],c[1]\n"},
      {"QINIT 3\nCONTROL q[2]\nQINIT 0\nBARRIER q\nQINIT 3\nENDCONTROL\n",
       "QINIT 3\nCREG 1\nCONTROL q[2]\nQINIT 0\nBARRIER q\nQINIT 3\nENDCONTROL\n"},
      {"QINIT 2\nDAGGER {\nQINIT 0\nBARRIER q\n}\nQINIT 2\nH q[1]\n",
       "QINIT 2\nCREG 1\nDAGGER\nQINIT 0\nBARRIER q\nQINIT 2\nENDDAGGER\nH q[1]\n"},
      {"QINIT 2\nCREG 1\nCONTROL q[0]\nENDCONTROL\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"QINIT 2\nCONTROL q[1] { }\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"DAGGER\nENDDAGGER\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"DAGGER { DAGGER { } }", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"QINIT 0\nDAGGER\nH q\nENDDAGGER\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"QINIT 1\nDAGGER {\nQIF 0 { H q[0] }\nQWHILE 0 { X q[0] }\n}\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      {"QINIT 1\nCONTROL 0 {\nQIF 1 { } ELSE { H q[0] }\n}\n", "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n"},
      // A block that holds nothing beside gates writes no line of its own.
      {"QINIT 2\nCONTROL q[0]\nENDCONTROL\nH q[1]\n", "QINIT 2\nCREG 1\nH q[1]\n"},
  };
  for (const Case& c : cases) {
    const QProg first(c.text, false);
    const std::string written = first.elvanir(17);
    EXPECT_EQ(written, c.written) << c.text;
    const QProg second(written, false);
    EXPECT_EQ(difference(first, second), "") << c.text;
    EXPECT_EQ(second.elvanir(17), written) << c.text;
    // The operator: the identity wherever the program holds no gate.
    const auto expected = compiler_test::operator_of(unitary_only(gates_of(first)), 3);
    EXPECT_LT((compiler_test::operator_of(unitary_only(gates_of(second)), 3) - expected).norm(), 1e-12) << c.text;
  }
}

// The circuit's own text reads back too: an empty circuit as an empty block,
// a barrier on no qubit with the register of the whole text.
TEST(ElvanIRRoundTrip, CircuitTextsOfEmptyAndQubitlessNodesRead) {
  QCircuit empty;
  EXPECT_EQ(empty.elvanir(), "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n");
  EXPECT_EQ(QProg(empty).elvanir(), "QINIT 1\nCREG 1\nDAGGER\nENDDAGGER\n");
  EXPECT_TRUE(gates_of(QProg(empty.elvanir(), false)).empty());

  QCircuit inner;
  inner << QGate(BARRIER, {}, {});
  inner.dagger_in_place();
  QCircuit outer;
  outer << inner << QGate(H, {4}, {});
  outer.control_in_place({1});
  const std::string text = outer.elvanir(8);
  EXPECT_EQ(text,
            "QINIT 5\nCREG 1\nCONTROL q[1]\nDAGGER\nQINIT 0\nBARRIER q\nQINIT 5\nENDDAGGER\n\nH q[4]\nENDCONTROL\n\n");
  const QProg read(text, false);
  ASSERT_EQ(gates_of(read).size(), 2u);
  EXPECT_EQ(compiler_test::describe(read), (std::vector<std::string>{"BARRIER  ctrl 1 dag", "H 4 ctrl 1"}));
  // A nested circuit's lines alone declare the register the caller's header will.
  size_t max_qubit = 6;
  EXPECT_EQ(inner.ir_str(max_qubit, 8), "DAGGER\nQINIT 0\nBARRIER q\nQINIT 7\nENDDAGGER\n\n");
  EXPECT_EQ(max_qubit, 6u);
  max_qubit = 0;
  EXPECT_EQ(QGate(BARRIER, {}, {2}, {}).ir_str(max_qubit, 8), "CONTROL q[2]\nQINIT 0\nBARRIER q\nQINIT 3\nENDCONTROL\n");
  // A program without nodes stays a text that gives none.
  EXPECT_EQ(QProg().elvanir(), "QINIT 1\nCREG 1\n");
}

// The texts users see in the documentation: examples that read, their
// printed outputs, the failing example, and the forms of the statement table.
const std::vector<std::string>& documented_texts() {
  static const std::vector<std::string> texts = {
      "QINIT 3\nCREG 3\nH q // every qubit\nDAGGER {\nS q[0]\n}\nTOFFOLI q[0],q[1],q[2]\nMEASURE q,c\n",
      "QINIT 3\nCREG 3\nH q[0]\nH q[1]\nH q[2]\nDAGGER\nS q[0]\nENDDAGGER\nCONTROL q[0],q[1]\nX q[2]\nENDCONTROL\n"
      "MEASURE q[0],c[0]\nMEASURE q[1],c[1]\nMEASURE q[2],c[2]\n",
      "QINIT 3\nCREG 3\nH q[0]\n",
      "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n",
      "QINIT 2\nCREG 1\nH q[0]\nCNOT q[0],q[1]\n",
      "QINIT 2\nCREG 2\nH q[0\n",
      "QINIT 1\nCREG 1\nRX q[0],(0.00000000100000000)\n// Karus\n",
      "QINIT 3\nCREG 2\ninclude \"file\"\nH q[1+1]\nRX q,(PI/2)\nH q[0],q[2]\nCR q[0],q[1],(2*PI/3)\n"
      "RPhi q[2],(0.5,PI)\nBARRIER q[0],q[1]\nDAGGER\nT q[0]\nENDDAGGER\nCONTROL q[1],q[2] {\nX q[0]\n}\n"
      "QIF 1 { H q[1] } ELSE { X q[1] }\nQIF 0\nY q[0]\nENDQIF\nQWHILE 0\nZ q[2]\nENDQWHILE\nc[1] = 2\n"
      "MEASURE q[2],c[1]\n",
  };
  return texts;
}

// Small edits of a text: tokens deleted, repeated or replaced by ElvanIR
// words, numbers and punctuation; lines deleted, repeated, moved, thinned
// out or replaced by the statement forms of the documentation's table.
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : engine_(seed) {}

  std::string mutant(const std::string& text) {
    std::vector<std::string> tokens = tokenize(text);
    const size_t edits = 1 + pick(4);
    for (size_t e = 0; e < edits; ++e) edit(tokens);
    std::string joined;
    for (const auto& token : tokens) joined += token;
    return joined;
  }

 private:
  static std::vector<std::string> tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    for (size_t k = 0; k < text.size();) {
      size_t end = k + 1;
      const auto word = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
      if (word(text[k]))
        while (end < text.size() && word(text[end])) ++end;
      else if (text[k] == ' ')
        while (end < text.size() && text[end] == ' ') ++end;
      tokens.push_back(text.substr(k, end - k));
      k = end;
    }
    return tokens;
  }

  // Token ranges [begin, end) of the lines, each with its newline.
  static std::vector<std::pair<size_t, size_t>> lines(const std::vector<std::string>& tokens) {
    std::vector<std::pair<size_t, size_t>> found;
    size_t begin = 0;
    for (size_t k = 0; k < tokens.size(); ++k)
      if (tokens[k] == "\n") {
        found.emplace_back(begin, k + 1);
        begin = k + 1;
      }
    if (begin < tokens.size()) found.emplace_back(begin, tokens.size());
    return found;
  }

  const std::string& statement() {
    static const std::vector<std::string> forms = {
        "QINIT 0\n", "QINIT 1\n", "QINIT 2\n", "CREG 1\n", "H q[0]\n", "H q\n", "RX q,(PI/2)\n",
        "CNOT q[0],q[1]\n", "MEASURE q[0],c[0]\n", "MEASURE q,c\n", "BARRIER q[0],q[1]\n", "BARRIER q\n",
        "DAGGER\n", "ENDDAGGER\n", "DAGGER {\n", "}\n", "CONTROL q[0]\n", "CONTROL q[1],q[0]\n", "ENDCONTROL\n",
        "CONTROL q[0] {\n", "QIF 1\n", "QIF 0\n", "ENDQIF\n", "QIF 1 {\n", "} ELSE {\n", "QWHILE 0\n",
        "ENDQWHILE\n", "c[0] = 1\n", "include \"file\"\n"};
    return forms[pick(forms.size())];
  }

  const std::string& word() {
    static const std::vector<std::string> words = {
        "QINIT", "CREG", "DAGGER", "ENDDAGGER", "CONTROL", "ENDCONTROL", "QIF", "ELSE", "ENDQIF", "QWHILE",
        "ENDQWHILE", "MEASURE", "BARRIER", "RESET", "include", "H", "X", "S", "T", "RX", "U3", "RPhi", "CNOT",
        "CR", "SWAP", "TOFFOLI", "ECHO", "IDLE", "q", "c", "q[0]", "q[1]", "q[2]", "c[0]", "0", "1", "2", "3",
        "PI", "0.5", "{", "}", "(", ")", "[", "]", ",", "=", "+", "-", "*", "/", "\n", " ", "//"};
    return words[pick(words.size())];
  }

  void edit(std::vector<std::string>& tokens) {
    if (tokens.empty()) {
      tokens.push_back(word());
      return;
    }
    const auto all = lines(tokens);
    const auto [begin, end] = all[pick(all.size())];
    const std::vector<std::string> line(tokens.begin() + begin, tokens.begin() + end);
    const size_t at = pick(tokens.size());
    switch (pick(11)) {
      case 0: tokens.erase(tokens.begin() + at); break;
      case 1: tokens[at] = word(); break;
      case 2: tokens.insert(tokens.begin() + at, word()); break;
      case 3: tokens.insert(tokens.begin() + at, tokens[pick(tokens.size())]); break;
      case 4: tokens.erase(tokens.begin() + begin, tokens.begin() + end); break;
      case 5: {  // a line moved (or repeated) to the start of another
        const auto target = all[pick(all.size())].first;
        if (pick(2)) tokens.erase(tokens.begin() + begin, tokens.begin() + end);
        tokens.insert(tokens.begin() + std::min(target, tokens.size()), line.begin(), line.end());
        break;
      }
      case 6: tokens.insert(tokens.begin() + end, line.begin(), line.end()); break;
      case 7: {  // each line kept or dropped
        std::vector<std::string> kept;
        for (const auto& [from, to] : all)
          if (pick(2)) kept.insert(kept.end(), tokens.begin() + from, tokens.begin() + to);
        tokens = std::move(kept);
        break;
      }
      case 8: tokens.erase(tokens.begin() + begin, tokens.begin() + end); [[fallthrough]];
      case 9: tokens.insert(tokens.begin() + std::min(begin, tokens.size()), statement()); break;
      default: {  // a number made another
        std::vector<size_t> numbers;
        for (size_t k = 0; k < tokens.size(); ++k)
          if (std::isdigit(static_cast<unsigned char>(tokens[k][0]))) numbers.push_back(k);
        if (!numbers.empty()) tokens[numbers[pick(numbers.size())]] = std::to_string(pick(4));
        break;
      }
    }
  }

  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine_); }
  std::mt19937_64 engine_;
};

// KORVO_ELVANIR_MUTANTS=N runs N mutants (a longer run offline), and
// KORVO_ELVANIR_SEED another seed.
size_t from_environment(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(ElvanIRRoundTrip, MutantsOfTheDocumentedTextsThatReadReadBack) {
  const size_t count = from_environment("KORVO_ELVANIR_MUTANTS", 10000);
  Mutator mutator(from_environment("KORVO_ELVANIR_SEED", 115));
  // The reader's error lines and the writer's warnings about noise nodes.
  const MessageHook previous = set_message_hook([](MessageKind, const std::string&) noexcept {});
  size_t read = 0, failures = 0;
  for (size_t k = 0; k < count; ++k) {
    const auto& texts = documented_texts();
    std::string failure;
    read += check_round_trip(mutator.mutant(texts[k % texts.size()]), failure);
    if (!failure.empty() && ++failures <= 5) ADD_FAILURE() << "mutant " << k << ":\n" << failure;
  }
  set_message_hook(previous);
  EXPECT_EQ(failures, 0u);
  // Enough mutants read for the property to say something.
  EXPECT_GT(read, count / 10);
  std::printf("%zu mutants, %zu read, %zu written texts failed\n", count, read, failures);
}

}  // namespace
