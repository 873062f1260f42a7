// What the window programs answer on the command line before any window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "ui/console.h"

namespace {

// One command line and the answer expected of it; firstLine is looked at only in cases where
// answered is true.
struct CommandLineCase {
  std::vector<std::string> words;
  bool answered;
  const char* firstLine;  // of standard output, when answered
};

TEST(AnswerCommandLine, HelpAndVersionAsWordsQtOptionsLeftAlone) {
  const CommandLineCase cases[] = {
      {{"lockprep"}, false, ""},
      {{"lockprep", "-platform", "offscreen"}, false, ""},
      {{"lockprep", "-stylesheet", "a.qss", "-platformtheme", "gtk3"}, false, ""},  // 'h' inside
      {{"lockprep", "-platform", "offscreen", "-h"}, true, "Usage: lockprep [--help | --version]"},
      {{"lockprep", "--vers"}, true, "lockprep (keytools) "},
      {{"lockprep", "-V", "--help"}, true, "Usage: lockprep [--help | --version]"},
      {{"lockprep", "--", "--help"}, false, ""},
  };
  for (const CommandLineCase& c : cases) {
    // The words are copied so that argv has writable strings, while c.words stays as given for the
    // trace.
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const auto answer = ui::AnswerCommandLine(static_cast<int>(words.size()), argv.data(),
                                              "lockprep", "Initialises the key.");
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(answer.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(*answer, 0);
      // A search from the end limited to position 0 matches only a prefix, so whatever follows
      // "lockprep (keytools) " is not pinned here.
      EXPECT_EQ(out.rfind(c.firstLine, 0), 0u) << out;
    }
    // Pointers are compared, not text: each slot must still hold the very string put there, which
    // would fail if getopt's reordering reached the caller's argv.
    for (std::size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(argv[i], words[i].data()) << "Qt gets every word, in its order";
  }
}

}  // namespace

namespace {

TEST(RefuseLeftoverArguments, NamesTheFirstWordQtLeft) {
  const struct {
    std::vector<std::string> words;
    const char* said;  // on standard error; empty when nothing is refused
  } cases[] = {
      {{"lockinfo"}, ""},
      {{"lockinfo", "--"}, ""},
      {{"lockinfo", "--bogus=1", "-x"}, "lockinfo: unknown option '--bogus'\n"},
      {{"lockinfo", "-x"}, "lockinfo: unknown option '-x'\n"},
      {{"lockinfo", "KeyInfo.txt"}, "lockinfo: unknown argument 'KeyInfo.txt'\n"},
      {{"lockinfo", "--", "-x"}, "lockinfo: unknown argument '-x'\n"},
  };
  for (const auto& c : cases) {
    cli::ArgumentVector words(c.words[0], {c.words.begin() + 1, c.words.end()});
    testing::internal::CaptureStderr();
    const auto refused = ui::RefuseLeftoverArguments(words.argc(), words.argv(), "lockinfo");
    const std::string said = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.words.back());
    if (*c.said == '\0') {
      EXPECT_FALSE(refused.has_value());
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(refused, std::optional<int>(2));
      EXPECT_EQ(said, std::string(c.said) + "Try 'lockinfo --help'.\n");
    }
  }
}

}  // namespace
