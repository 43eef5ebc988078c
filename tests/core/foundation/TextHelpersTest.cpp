/*
 * Checks how file names are cut from paths, how numbers are written in a base, and where warnings
 * and errors end up. The message tests run the same reports with and without a hook and compare
 * what standard error captured with what the hook stored in namespace-level vectors. The hook is
 * shared by the threads of the process, so a test that installs one also takes it out again, and
 * it clears its vector before reporting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/NumberText.h"

TEST(TextHelpers, FileName) {
  using Korvo3::_file_name;
  EXPECT_EQ(_file_name("src/Core/RozudavCircuit/QCircuit"), "QCircuit");
  EXPECT_EQ(_file_name("QCircuit.cpp"), "QCircuit.cpp");
  EXPECT_EQ(_file_name("src/dir/"), "");
  EXPECT_EQ(_file_name("a\\b\\c.cpp"), "c.cpp");
  // With a forward slash present the backslash belongs to the name; in the case above, which has
  // none, it separates.
  EXPECT_EQ(_file_name("a/b\\c"), "b\\c");
}

TEST(TextHelpers, NumberToBaseString) {
  struct Case { uint64_t value, base; const char* text; };
  // Zero gives an empty text here, while convert_int_to_str below writes "0". Digits past 9 are
  // capital letters, so 35 in base 36 is Z and 36 carries over to 10.
  for (const Case& c : {Case{255, 16, "FF"}, Case{35, 36, "Z"}, Case{36, 36, "10"}, Case{0, 10, ""},
                        Case{5, 2, "101"}, Case{UINT64_MAX, 16, "FFFFFFFFFFFFFFFF"}})
    EXPECT_EQ(Utils::number_to_base_string(c.value, c.base), c.text) << c.value << " base " << c.base;
  for (uint64_t bad : {0u, 1u, 37u}) EXPECT_THROW(Utils::number_to_base_string(5, bad), std::invalid_argument);
}

TEST(TextHelpers, BinaryAndDecimalDigits) {
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 4), "0101");
  // The second argument is the exact digit count: 5 is 101, and two digits keep only the low 01,
  // with no error for the lost bit.
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 2), "01");
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 0), "");
  EXPECT_EQ(Utils::convert_int_to_str(0, 2), "0");
  EXPECT_EQ(Utils::convert_int_to_str(10, 2), "1010");
  EXPECT_EQ(Utils::convert_int_to_str(255, 10), "255");
  try {
    Utils::convert_int_to_str(5, 11);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Utils::convert_int_to_str base must be between 2 and 10.");
  }
}

namespace {
// The report carries the name of the function that throws, and the tests search for it, so
// renaming this function breaks them.
void failing_operation() { KORVO_THROW("something went wrong"); }
}  // namespace

TEST(TextHelpers, ErrorLineThenRuntimeError) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    failing_operation();
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(what, "something went wrong");
  // Searching backwards from position 0 can match only at the start, so the line has to open with
  // the bare file name, without directories.
  EXPECT_EQ(line.rfind("TextHelpersTest.cpp ", 0), 0u) << line;
  EXPECT_NE(line.find(" failing_operation something went wrong\n"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

namespace {

struct Heard {
  Korvo3::MessageKind kind;
  std::string text;
};
std::vector<Heard> heard;
void listen(Korvo3::MessageKind kind, const std::string& text) noexcept { heard.push_back({kind, text}); }

}  // namespace

// Without a hook every message goes to standard error as it always did; with
// one, the hook takes each message, of its kind, and standard error gets
// nothing; removing it brings standard error back.
TEST(TextHelpers, MessagesGoToTheHookWhereOneIsInstalled) {
  using Korvo3::MessageKind;
  // Makes two warnings and then two error lines, the last one from the throw, which is caught here
  // so that both rounds run to the end.
  const auto speak = [] {
    Korvo3::report_warning("a warning\n");
    Korvo3::report_warning_line("src/Where.cpp", 7, "fn", "went on");
    Korvo3::report_error_text("Error at line 1, column 1: x");
    EXPECT_THROW(failing_operation(), std::runtime_error);
  };
  testing::internal::CaptureStderr();
  speak();
  const std::string plain = testing::internal::GetCapturedStderr();
  EXPECT_EQ(plain.substr(0, plain.find("TextHelpersTest.cpp ")),
            "a warning\nWhere.cpp 7 fn went on\nError at line 1, column 1: x\n");
  EXPECT_NE(plain.find(" failing_operation something went wrong\n"), std::string::npos) << plain;

  heard.clear();
  EXPECT_EQ(Korvo3::set_message_hook(&listen), nullptr);
  testing::internal::CaptureStderr();
  speak();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Korvo3::set_message_hook(nullptr), &listen);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].kind, MessageKind::warning);
  EXPECT_EQ(heard[0].text, "a warning\n");
  EXPECT_EQ(heard[1].kind, MessageKind::warning);
  // The line break that standard error showed after this text is not part of what the hook gets,
  // whereas report_warning above passes on the break its caller wrote.
  EXPECT_EQ(heard[1].text, "Where.cpp 7 fn went on");
  EXPECT_EQ(heard[2].kind, MessageKind::error_line);
  EXPECT_EQ(heard[2].text, "Error at line 1, column 1: x");
  EXPECT_EQ(heard[3].kind, MessageKind::error_line);
  EXPECT_NE(heard[3].text.find(" failing_operation something went wrong"), std::string::npos) << heard[3].text;

  testing::internal::CaptureStderr();
  Korvo3::report_warning("back\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
}

namespace {

std::mutex owners_lock;
std::vector<void*> owners;  // the message owner each message met
// The owner is read on the thread that reports. Loop workers may report at the same time, hence
// the lock around the vector.
void note_owner(Korvo3::MessageKind, const std::string&) noexcept {
  const std::lock_guard guard(owners_lock);
  owners.push_back(Korvo3::message_owner());
}

}  // namespace

// A host gives each message to the call that made it: the owner it opened on
// the calling thread reaches the workers of a parallel loop and the thread
// that runs work on a known stack; a nested owner hides the outer one for its
// life; a thread of no call has none.
TEST(TextHelpers, MessagesOfWorkersKeepTheirCallsOwner) {
  // Only the addresses matter, as two distinct owners; the values are never read.
  int call = 0, inner = 0;
  owners.clear();
  const Korvo3::MessageHook previous = Korvo3::set_message_hook(&note_owner);
  {
    const Korvo3::MessageOwner owner(&call);
    Korvo3::parallel::for_range_on(64, 4, [](uint64_t, uint64_t, int) { Korvo3::report_warning("worker\n"); });
    Utils::run_on_known_stack([](void*) { Korvo3::report_warning("deep\n"); }, nullptr);
    {
      const Korvo3::MessageOwner nested(&inner);
      Korvo3::report_warning("nested\n");
    }
    Korvo3::report_warning("again\n");
    std::thread([] { Korvo3::report_warning("apart\n"); }).join();
  }
  Korvo3::report_warning("after\n");
  // Put back before the assertions, since a failed ASSERT leaves the test at once and note_owner
  // would stay installed.
  Korvo3::set_message_hook(previous);
  // The loop may report any number of times, but at least once; the five later messages are deep,
  // nested, again, apart and after, in that order because the extra thread is joined before the
  // next report.
  ASSERT_GE(owners.size(), 6u);
  const std::vector<void*> last(owners.end() - 5, owners.end());
  EXPECT_EQ(last, (std::vector<void*>{&call, &inner, &call, nullptr, nullptr}));
  EXPECT_TRUE(std::all_of(owners.begin(), owners.end() - 5, [&](void* owner) { return owner == &call; }));
}
