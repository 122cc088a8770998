// The texts a click on the trigger can end with, exactly as the pages show them.
#pragma once

namespace parsolet::capture_message {

inline constexpr const char* kTimedOut = "读取选中文字超时，请重新选择后再试。";
inline constexpr const char* kSelectionChangedRetry = "选区已变化，请重新选择文字后再试。";
inline constexpr const char* kNoSelection = "当前没有选中文字，请重新选择后再试。";
inline constexpr const char* kUnreadable = "未能读取选中文字，请重新选择后再试。";
inline constexpr const char* kBackupFailed = "未能完整备份剪贴板，为保留原有内容，本次没有执行复制。";
inline constexpr const char* kSelectionChanged = "选区已变化，请重新选择文字。";
inline constexpr const char* kFocusLeft = "焦点已离开原窗口，请重新选择后再试。";
inline constexpr const char* kNoResponse = "源程序没有响应复制操作，请重新选择后再试。";
inline constexpr const char* kNotText = "复制到的内容不是文字。PDF 需要包含可复制的文字层。";
inline constexpr const char* kRestoreFailed = "剪贴板还原未成功，本次未发起分析。请重新复制需要保留的内容。";

}  // namespace parsolet::capture_message
