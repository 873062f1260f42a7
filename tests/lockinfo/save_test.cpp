// What "生成加密锁信息" writes to "KeyInfo.txt" and tells the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTest>
#include <string>

#include "testsupport/dialog_fixture.h"
#include "testsupport/expected_record.h"

namespace lockinfo_test {
namespace {

using lockinfo::KeyInfoDialog;

const QString kWriteFailed = QStringLiteral("写文件时错误。");
const QString kWritten = QStringLiteral("已生成锁信息文件：KeyInfo.txt");

class KeyInfoSaveTest : public KeyInfoDialogTest {
 protected:
  void SetUp() override {
    KeyInfoDialogTest::SetUp();
    machine_.AddDriverKey(0, key_);
  }
  void ClickSave(KeyInfoDialog& dialog) {
    QTest::mouseClick(Control<QPushButton>(&dialog, KeyInfoDialog::kSaveButton), Qt::LeftButton);
  }
  keysim::EmulatedKey key_{KeyWith(0x00AB12CD, 17, 0, 56250000, 0xAB)};
};

TEST_F(KeyInfoSaveTest, WritesTheRecordAndCutsAnOlderLongerFile) {
  const QByteArray expected = ExpectedRecord();
  ASSERT_EQ(expected.size(), 23 + 4 + 23 + 4 + 13 + 513 + 4 + 17 + 43 + 2);
  for (const QByteArray& earlier : {QByteArray(), QByteArray(3000, 'x')}) {
    shown_.clear();
    QFile::remove(QStringLiteral("KeyInfo.txt"));
    if (!earlier.isEmpty()) {
      QFile old(QStringLiteral("KeyInfo.txt"));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(earlier);
    }
    auto dialog = Open();
    // Typed text is replaced by the key's long ID before anything is written.
    Control<QLineEdit>(dialog.get(), KeyInfoDialog::kLongIdEdit)->setText("typed");
    ClickSave(*dialog);
    EXPECT_EQ(ReadFile(QStringLiteral("KeyInfo.txt")).toHex(' '), expected.toHex(' '));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message.text, kWritten);
    EXPECT_EQ(shown_[0].message.icon, ui::MessageIcon::Warning);
  }
}

TEST_F(KeyInfoSaveTest, FileThatCannotBeOpenedIsReported) {
  ASSERT_TRUE(QDir().mkdir(QStringLiteral("KeyInfo.txt")));  // even root cannot open it
  auto dialog = Open();
  ClickSave(*dialog);
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kWriteFailed});
}

// Another user may have planted something under the name in a shared current
// directory: it is neither followed, nor waited on, nor written to; the save
// reports a failed write and claims no success.
TEST_F(KeyInfoSaveTest, PlantedLinksAndFifoAreNotWritten) {
  enum class Planted { LinkToVictim, DanglingLink, Fifo };
  for (Planted planted : {Planted::LinkToVictim, Planted::DanglingLink, Planted::Fifo}) {
    shown_.clear();
    QFile::remove(QStringLiteral("KeyInfo.txt"));
    QFile::remove(QStringLiteral("elsewhere"));
    QFile victim(QStringLiteral("victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly | QIODevice::Truncate));
    victim.write("victim's bytes");
    victim.close();
    const QString target = planted == Planted::LinkToVictim ? "victim" : "elsewhere";
    if (planted == Planted::Fifo) {
      ASSERT_EQ(::mkfifo("KeyInfo.txt", 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link(target, QStringLiteral("KeyInfo.txt")));
    }
    auto dialog = Open();
    ClickSave(*dialog);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kWriteFailed});
    EXPECT_EQ(ReadFile(QStringLiteral("victim")), QByteArray("victim's bytes"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("elsewhere")));
    if (planted == Planted::Fifo) {
      // Nothing went into the FIFO either.
      const int fifo = ::open("KeyInfo.txt", O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fifo, 0);
      char byte = 0;
      EXPECT_LE(::read(fifo, &byte, 1), 0);
      ::close(fifo);
    }
  }
}

// From the focus the window opens with, Tab, Tab, Space is the keyboard's way
// to save; each key goes where the keyboard sends it, to the focused control.
TEST_F(KeyInfoSaveTest, TabTabSpaceSaves) {
  auto dialog = Open();
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  const QString longId = Control<QLineEdit>(dialog.get(), KeyInfoDialog::kLongIdEdit)->text();
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space})
    QTest::keyClick(QApplication::focusWidget(), key);
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kWritten});
  EXPECT_EQ(ReadFile(QStringLiteral("KeyInfo.txt")).toHex(' '), ExpectedRecord().toHex(' '));
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), KeyInfoDialog::kLongIdEdit)->text(), longId);
}

// Records what the dialog asks of the file; the write with the given index fails.
class FailingWriteFile : public lockinfo::KeyInfoFile {
 public:
  explicit FailingWriteFile(int failingWrite) : failingWrite_(failingWrite) {}
  bool Open(const char*) override { return true; }
  bool Write(const QByteArray& bytes) override {
    writes.push_back(bytes);
    return static_cast<int>(writes.size()) - 1 != failingWrite_;
  }
  bool Truncate(std::size_t length) override {
    truncatedTo = length;
    return true;
  }
  void Close() override { closed = true; }
  std::vector<QByteArray> writes;
  std::size_t truncatedTo = 0;
  bool closed = false;

 private:
  int failingWrite_;
};

TEST_F(KeyInfoSaveTest, FailedWriteIsReportedTheRecordFinishedAndNoSuccessClaimed) {
  for (int failing : {0, 6, 12}) {
    shown_.clear();
    FailingWriteFile file(failing);
    auto dialog = Open(file);
    ClickSave(*dialog);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kWriteFailed}) << "write " << failing;
    QByteArray all;
    for (const QByteArray& w : file.writes) all += w;
    EXPECT_EQ(file.writes.size(), 13u);
    EXPECT_EQ(all, ExpectedRecord());
    EXPECT_TRUE(file.closed);
  }
}

}  // namespace
}  // namespace lockinfo_test
