// The program binds libzelk when it is loaded: it does not start when the
// library or one of its functions is missing. Each case copies the program
// into a fresh directory tree in which the folder that the program's relative
// RUNPATH names holds the library under test, or nothing. The Qt platform is set to one
// that does not exist, so a program that does start ends at once with Qt's
// own complaint instead of opening its window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status;
  std::string errors;
};

// Runs the program with its standard error going to a file. A program that
// does start aborts in Qt; it leaves no core file behind.
ProgramRun RunProgram(const fs::path& program, const fs::path& errorFile) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string programText = program.string();
  std::array<char*, 2> argv{programText.data(), nullptr};
  std::string platform = "QT_QPA_PLATFORM=no-such-platform";
  std::string home = "HOME=/nonexistent";
  std::array<char*, 3> env{platform.data(), home.data(), nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(errorFile);
  std::stringstream text;
  text << in.rdbuf();
  return {status, text.str()};
}

enum class Library { Missing, WithoutSetDiskMethod, Real };

struct BindingCase {
  const char* name;
  Library library;
  const char* expectedError;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const testing::TestParamInfo<BindingCase>& param) {
  return param.param.name;
}

class BindingTest : public testing::TestWithParam<BindingCase> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("driveflag-binding-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::remove_all(root_);
    const fs::path builtProgram(DRIVEFLAG_BINARY);
    const fs::path builtLibrary(ZELK_LIBRARY);
    programDir_ = root_ / "tree" / "program";
    libraryDir_ = (programDir_ / fs::relative(builtLibrary.parent_path(),
                                              builtProgram.parent_path()))
                      .lexically_normal();
    fs::create_directories(programDir_);
    fs::create_directories(libraryDir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path programDir_;
  fs::path libraryDir_;
};

TEST_P(BindingTest, LoaderDecidesWhetherTheProgramStarts) {
  const BindingCase& c = GetParam();
  const fs::path program = programDir_ / "driveflag";
  fs::copy_file(DRIVEFLAG_BINARY, program);
  if (c.library == Library::WithoutSetDiskMethod) {
    fs::copy_file(ZELK_WITHOUT_SETTING, libraryDir_ / "libzelk.so.1");
  } else if (c.library == Library::Real) {
    fs::copy_file(ZELK_LIBRARY, libraryDir_ / "libzelk.so.1");
  }

  const ProgramRun run = RunProgram(program, root_ / "errors.txt");

  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find(c.expectedError), std::string::npos) << run.errors;
  if (c.library == Library::Real) {
    EXPECT_EQ(run.errors.find("error while loading"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("symbol lookup error"), std::string::npos) << run.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libzelk, BindingTest,
    testing::Values(
        BindingCase{"Missing", Library::Missing,
                    "libzelk.so.1: cannot open shared object file"},
        BindingCase{"WithoutSetDiskMethod", Library::WithoutSetDiskMethod,
                    "undefined symbol: SetDiskMethod"},
        // The control: with the real library the program gets as far as Qt.
        BindingCase{"Present", Library::Real, "no-such-platform"}),
    CaseName);

}  // namespace
