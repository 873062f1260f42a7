// The program binds libzelk when it is loaded: it does not start when the
// library or one of its functions is missing. Each case copies the program
// into a fresh directory tree in which the folder that the program's relative
// RUNPATH names holds the library under test, or nothing. Qt is pointed at a
// display that does not exist, so a program that does start ends at once with
// Qt's own complaint instead of opening its window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/spawned_program.h"

namespace {

namespace fs = std::filesystem;

// Qt can't reach this display, so a program that does start ends there,
// root or not (a program started by root keeps DISPLAY and QT_QPA_PLATFORM=xcb).
keytools_test::ProgramRun RunProgram(const fs::path& program, const fs::path& errorFile) {
  return keytools_test::RunProgram({program.string()},
                                   {"QT_QPA_PLATFORM=xcb", "DISPLAY=no-such-display", "HOME=/nonexistent"},
                                   errorFile.string());
}

enum class Library { Missing, WithoutSetDiskMethod, Real };

struct BindingCase {
  const char* name;
  Library library;
  const char* expectedError;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

std::string BindingCaseName(const testing::TestParamInfo<BindingCase>& param) {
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

  const keytools_test::ProgramRun run = RunProgram(program, root_ / "errors.txt");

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
        BindingCase{"Present", Library::Real, "no-such-display"}),
    BindingCaseName);

}  // namespace
