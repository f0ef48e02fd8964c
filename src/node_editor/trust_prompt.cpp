#include "node_editor/trust_prompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace lumivane::node_editor {

namespace {

QPushButton* button(QWidget* parent, const QString& text, const char* fill, const char* hover) {
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(120, 36);
    QFont f = b->font();
    f.setPointSize(12);
    f.setBold(true);
    b->setFont(f);
    b->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; }"
                             "QPushButton:hover { background: %2; }")
                         .arg(fill, hover));
    return b;
}

} // namespace

TrustPrompt::TrustPrompt(QWidget* centre_on, TrustKind kind) : QDialog(centre_on) {
    setWindowTitle(QStringLiteral("Security Warning"));
    setFixedSize(450, 220);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 10);

    auto* heading =
        new QLabel(QString::fromUtf8("\u26A0\uFE0F SECURITY WARNING \u26A0\uFE0F"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    QFont hf = heading->font();
    hf.setPointSize(16);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setStyleSheet("color: #E74C3C;");
    layout->addWidget(heading);
    layout->addSpacing(5);

    auto* message = new QLabel(QString::fromUtf8(trust_message(kind)), this);
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    QFont mf = message->font();
    mf.setPointSize(13);
    message->setFont(mf);
    layout->addWidget(message);
    layout->addSpacing(15);

    auto* row = new QHBoxLayout;
    cancel_ = button(this, QStringLiteral("Cancel"), "#555555", "#333333");
    accept_ = button(this, QStringLiteral("I Understand"), "#E74C3C", "#C0392B");
    row->addWidget(cancel_);
    row->addWidget(accept_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);

    QRect around =
        centre_on ? centre_on->frameGeometry()
                  : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                      : QRect(0, 0, 450, 220));
    move(around.x() + around.width() / 2 - 225, around.y() + around.height() / 2 - 110);
}

bool ask_trust(QWidget* centre_on, TrustKind kind) {
    TrustPrompt prompt(centre_on, kind);
    prompt.raise();
    prompt.activateWindow();
    return prompt.exec() == QDialog::Accepted;
}

} // namespace lumivane::node_editor
