#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace lumivane::panel {

class TextBox;

inline constexpr const char* kHelpFileName = "BasicInstructions_help.txt";

// What the help window shows below its title line.
struct HelpContent {
    enum class Kind { Body, Error };
    Kind kind = Kind::Body;
    QString text; // empty Body: nothing after the title
};

// Reads the help file: lines after the first four, line breaks kept
// (CR LF and CR read as LF), bytes that are not UTF-8 dropped. A missing
// file gives the missing-file notice; a read error "Error reading file: ...".
HelpContent read_help_file(const QString& path);

// The help window: title line, then the file's text, read-only. Each call
// opens a further window, 15 pixels right of `main_window`, owned by it.
QWidget* open_help_menu(QWidget* main_window, const QString& help_path,
                        const QPixmap& logo_img_small = QPixmap());

// The text box of a help window (for checks).
TextBox* help_text_box(QWidget* help_window);

} // namespace lumivane::panel
