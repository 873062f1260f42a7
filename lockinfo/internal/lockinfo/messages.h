// What lockinfo tells the user, in warning boxes titled "lockinfo".
#pragma once

namespace lockinfo {

inline constexpr const char* kSeveralKeysMessage =
    "系统中存在着多把加密锁，请插入相应的加密锁后再进行操作。";
inline constexpr const char* kNoKeyMessage =
    "找不到指定的加密锁，请插入相应的加密锁后再进行操作。";
inline constexpr const char* kIdFailedMessage = "返回锁ID错误。";
inline constexpr const char* kRunTimeFailedMessage = "返回锁运行时间错误。";
inline constexpr const char* kWriteFailedMessage = "写文件时错误。";
inline constexpr const char* kFileWrittenMessage = "已生成锁信息文件：KeyInfo.txt";

}  // namespace lockinfo
