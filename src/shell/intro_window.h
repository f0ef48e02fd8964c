#pragma once

#include <QDialog>
#include <QPixmap>

#include <filesystem>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace lumivane::shell {

// Text shown in the intro window: the file's content (invalid UTF-8 dropped),
// or the message that stands for a missing or unreadable file.
QString intro_text(const std::filesystem::path& file);

// The modal "Read Me" window shown at start-up.
class IntroWindow : public QDialog {
    Q_OBJECT
public:
    // `on_hide_chosen` runs when OK is pressed with the box ticked.
    IntroWindow(QWidget* owner, const std::filesystem::path& text_file, const QPixmap& logo_small,
                std::function<void()> on_hide_chosen);

    QPlainTextEdit* text_box() const { return box_; }
    QCheckBox* hide_box() const { return hide_; }
    QPushButton* ok_button() const { return ok_; }

private:
    void on_ok();

    QPlainTextEdit* box_ = nullptr;
    QCheckBox* hide_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::function<void()> on_hide_chosen_;
};

} // namespace lumivane::shell
