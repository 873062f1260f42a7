/*
 * Converts text between QString and GB2312 bytes by way of UTF-8, with one iconv loop serving both
 * directions.
 */
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "ui/ui.h"

namespace ui {
namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Converts with iconv; an input character the target can't hold becomes '?'.
QByteArray Convert(const char* to, const char* from, const QByteArray& in) {
  iconv_t cd = iconv_open(to, from);
  // An iconv without this pair of encodings yields an empty result, not an error.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  const bool fromUtf8 = std::strcmp(from, "UTF-8") == 0;
  QByteArray out;
  char chunk[256];
  char* inPtr = const_cast<char*>(in.constData());
  size_t inLeft = static_cast<size_t>(in.size());
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Saved at once, since the append below may change errno.
    const int err = errno;
    out.append(chunk, static_cast<qsizetype>(sizeof chunk - outLeft));
    // E2BIG only means the chunk is full; what it held is already appended, and the next round
    // goes on from inPtr.
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    out.append('?');
    ++inPtr;
    --inLeft;
    // Skips the rest of the UTF-8 character, so the four bytes of U+1F600 become one '?', not
    // four.
    while (fromUtf8 && inLeft > 0 && IsUtf8Continuation(*inPtr)) {
      ++inPtr;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

QByteArray ToGb2312(const QString& text) { return Convert("GB2312", "UTF-8", text.toUtf8()); }

QString FromGb2312(const QByteArray& bytes) {
  return QString::fromUtf8(Convert("UTF-8", "GB2312", bytes));
}

}  // namespace ui
