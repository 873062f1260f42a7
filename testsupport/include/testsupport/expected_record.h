// The bytes "KeyInfo.txt" must hold for the key most tests use, written out
// literally (GB2312) rather than derived from the code under test.
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <initializer_list>

namespace lockinfo_test {

inline QByteArray Bytes(std::initializer_list<uint8_t> bytes) {
  QByteArray out;
  for (uint8_t b : bytes) out.append(static_cast<char>(b));
  return out;
}

// The record of a key with ID 00AB12CD, version 17, no running time and a
// long ID of 256 bytes 0xAB, in GB2312.
inline QByteArray ExpectedRecord() {
  const QByteArray zero(1, '\0');
  const QByteArray crlf("\r\n", 2);
  const QByteArray idText = Bytes({0xB5, 0xB1, 0xC7, 0xB0, 0xD6, 0xC7, 0xC4, 0xDC, 0xCB, 0xF8,
                                   0x49, 0x44, 0xCA, 0xC7, 0xA3, 0xBA}) + "AB12CD";
  const QByteArray versionText = Bytes({0xB5, 0xB1, 0xC7, 0xB0, 0xD6, 0xC7, 0xC4, 0xDC, 0xCB,
                                        0xF8, 0xB5, 0xC4, 0xB0, 0xE6, 0xB1, 0xBE, 0xCA, 0xC7,
                                        0xA3, 0xBA}) + "17";
  const QByteArray longIdLabel =
      Bytes({0xCB, 0xF8, 0xB5, 0xC4, 0xB3, 0xA4, 0x49, 0x44, 0xCA, 0xC7, 0xA3, 0xBA});
  const QByteArray longIdText = QByteArray("AB").repeated(256);
  const QByteArray runTimeLabel = Bytes({0xCB, 0xF8, 0xB5, 0xC4, 0xD4, 0xCB, 0xD0, 0xD0, 0xCA,
                                         0xB1, 0xBC, 0xE4, 0xCA, 0xC7, 0xA3, 0xBA});
  const QByteArray runTimeText =
      Bytes({0xB5, 0xB1, 0xC7, 0xB0, 0xD6, 0xC7, 0xC4, 0xDC, 0xCB, 0xF8, 0xD4, 0xCB, 0xD0, 0xD0,
             0xCA, 0xB1, 0xBC, 0xE4, 0xCE, 0xAA, 0xA3, 0xBA, 0x30, 0xC4, 0xEA, 0x30, 0xD4, 0xC2,
             0x30, 0xC8, 0xD5, 0x30, 0xD0, 0xA1, 0xCA, 0xB1, 0x30, 0xB7, 0xD6, 0x30, 0xC3, 0xEB});
  return idText + zero + crlf + crlf + versionText + zero + crlf + crlf + longIdLabel + zero +
         longIdText + zero + crlf + crlf + runTimeLabel + zero + runTimeText + zero + crlf;
}

inline QByteArray ReadFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace lockinfo_test
