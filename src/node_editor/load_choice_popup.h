#pragma once

#include <QDialog>

#include <string>

class QPushButton;

namespace lumivane::node_editor {

// "Load Package": whether a package's settings are applied with its filters.
class LoadChoicePopup : public QDialog {
    Q_OBJECT
public:
    LoadChoicePopup(QWidget* centre_on, const std::string& app_version);
    QPushButton* filter_button() const { return filter_; }
    QPushButton* both_button() const { return both_; }
    // "filter" until "Load GUI settings and Custom Filter" is chosen.
    const std::string& load_choice() const { return choice_; }

private:
    QPushButton* filter_ = nullptr;
    QPushButton* both_ = nullptr;
    std::string choice_ = "filter";
};

// Shows the popup and waits for it; "filter" or "both".
std::string ask_load_choice(QWidget* centre_on, const std::string& app_version);

} // namespace lumivane::node_editor
