#pragma once

#include <filesystem>

class QLabel;
class QWidget;

namespace lumivane::shell {

// "Saved to <file name>" over the foot of the window for a few seconds: a
// loaded profile, not the quicksave file, takes QuickSave's writes.
QLabel* show_save_notice(QWidget* window, const std::filesystem::path& file);

} // namespace lumivane::shell
