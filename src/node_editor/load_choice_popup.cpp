/*
 * Builds the modal question that decides whether a loaded package brings its GUI settings along,
 * and turns the click into a string. Each button stores its choice and accepts the dialog;
 * ask_load_choice runs the dialog and reads that choice once exec returns.
 */
#include "node_editor/load_choice_popup.h"

#include "node_editor/prompt_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumivane::node_editor {

LoadChoicePopup::LoadChoicePopup(QWidget* centre_on, const std::string& app_version)
    : QDialog(centre_on) {
    setWindowTitle(QStringLiteral("Load Package"));
    setFixedSize(380, 180);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    auto label = [&](const QString& text, int size, bool bold, bool italic, const char* colour) {
        auto* l = new QLabel(text, this);
        // The version text is read out of a package, so it is shown literally and markup in it is
        // not rendered.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        QFont f = l->font();
        f.setPointSize(size);
        f.setBold(bold);
        f.setItalic(italic);
        l->setFont(f);
        if (colour)
            l->setStyleSheet(QString("color: %1;").arg(colour));
        layout->addWidget(l);
    };
    label(QStringLiteral("File saved in App ") + QString::fromStdString(app_version), 10, false,
          true, "gray");
    label(QStringLiteral("Load either:"), 16, true, false, nullptr);
    auto* row = new QHBoxLayout;
    filter_ = prompt_button(this, QStringLiteral("Just the\nCustom Filter"), "#8E44AD", "#732D91",
                            {160, 40});
    row->addWidget(filter_);
    both_ = prompt_button(this, QStringLiteral("Load GUI settings\nand Custom Filter"), "#2980B9",
                          "#1F618D", {160, 40});
    row->addWidget(both_);
    layout->addLayout(row);
    // The choice is stored before accept, because accept ends the exec that ask_load_choice waits
    // in.
    connect(filter_, &QPushButton::clicked, this, [this] {
        choice_ = "filter";
        accept();
    });
    connect(both_, &QPushButton::clicked, this, [this] {
        choice_ = "both";
        accept();
    });
    centre_prompt(this, centre_on, {380, 180});
}

std::string ask_load_choice(QWidget* centre_on, const std::string& app_version) {
    LoadChoicePopup popup(centre_on, app_version);
    // The result code is not needed: closing the window without a button leaves the choice at
    // "filter".
    popup.exec();
    return popup.load_choice();
}

} // namespace lumivane::node_editor
