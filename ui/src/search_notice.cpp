/*
 * Turns a search's diagnostics into the text of at most one notice, taking the first permission
 * refusal and ignoring later ones.
 */
#include "ui/search_notice.h"

namespace ui {

QString PermissionDeniedText(const QString& device) {
  return QStringLiteral("找到了设备 %1，但当前用户无权打开它，因此无法使用其中的加密锁。\n"
                        "请安装 udev 规则 70-keytools.rules，把当前用户加入 keytools 组，"
                        "然后注销并重新登录。")
      .arg(device);
}

std::optional<QString> PermissionNotice(const std::vector<keylib::SearchDiagnostic>& passedOver) {
  for (const keylib::SearchDiagnostic& d : passedOver) {
    if (d.reason != keylib::PassOverReason::PermissionDenied) continue;
    // The key path stands in when the diagnostic names no device file.
    const std::string& device = d.deviceFile.empty() ? d.keyPath : d.deviceFile;
    return PermissionDeniedText(QString::fromUtf8(device.data(), static_cast<qsizetype>(device.size())));
  }
  return std::nullopt;
}

}  // namespace ui
