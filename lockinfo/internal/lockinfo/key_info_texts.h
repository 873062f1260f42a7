// The texts lockinfo shows and the record it writes to "KeyInfo.txt": pure
// functions, no I/O.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "keylib/run_time.h"

namespace lockinfo {

// The six running-time part buffers a refresh hands to the library, zeroed.
struct RunTimePartBuffers {
  char years[keylib::kRunTimePartSize] = {};
  char months[keylib::kRunTimePartSize] = {};
  char days[keylib::kRunTimePartSize] = {};
  char hours[keylib::kRunTimePartSize] = {};
  char minutes[keylib::kRunTimePartSize] = {};
  char seconds[keylib::kRunTimePartSize] = {};
};

// "当前智能锁ID是：" and the ID in upper-case hexadecimal without leading zeros.
QString IdText(uint32_t id);
// "当前智能锁的版本是：" and the version in decimal.
QString VersionText(int32_t version);
// "当前智能锁运行时间为：" and the six parts, each followed by its unit.
QString RunTimeText(const RunTimePartBuffers& parts);
// A zero-terminated 8-bit text in a buffer of size bytes; never reads past it.
QString BufferText(const char* buffer, std::size_t size);

// The four values as GB2312 bytes, without terminating zeros.
struct KeyInfoBytes {
  QByteArray idText;
  QByteArray versionText;
  QByteArray runTimeText;
  QByteArray longIdText;
};

// The record's fields in file order, each written with its own write: every
// text with a zero byte after it, every line break 0x0D 0x0A without one.
std::vector<QByteArray> KeyInfoRecord(const KeyInfoBytes& values);

}  // namespace lockinfo
