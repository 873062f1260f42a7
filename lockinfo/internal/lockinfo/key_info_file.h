// The file "KeyInfo.txt" as SaveKeyInfoFile uses it: a narrow seam over the
// file system so the dialog's handling of failed writes can be exercised.
#pragma once
#include <QByteArray>
#include <cstddef>

namespace lockinfo {

class KeyInfoFile {
 public:
  virtual ~KeyInfoFile() = default;
  // Opens name for reading and writing at its first byte, creating a missing
  // file; an existing file is not cut.
  virtual bool Open(const char* name) = 0;
  // Writes all of bytes at the current position.
  virtual bool Write(const QByteArray& bytes) = 0;
  // Cuts the file to length bytes.
  virtual bool Truncate(std::size_t length) = 0;
  virtual void Close() = 0;
};

// The real file, through POSIX calls; created with mode 0644 (less umask).
class PosixKeyInfoFile : public KeyInfoFile {
 public:
  ~PosixKeyInfoFile() override;
  bool Open(const char* name) override;
  bool Write(const QByteArray& bytes) override;
  bool Truncate(std::size_t length) override;
  void Close() override;

 private:
  int fd_ = -1;
};

}  // namespace lockinfo
