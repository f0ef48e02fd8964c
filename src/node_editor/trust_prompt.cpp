#include "node_editor/trust_prompt.h"

#include "node_editor/prompt_widgets.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumivane::node_editor {

TrustPrompt::TrustPrompt(QWidget* centre_on, TrustKind kind) : QDialog(centre_on) {
    setWindowTitle(QStringLiteral("Security Warning"));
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
    cancel_ = prompt_button(this, QStringLiteral("Cancel"), "#555555", "#333333", {120, 36});
    accept_ = prompt_button(this, QStringLiteral("I Understand"), "#E74C3C", "#C0392B", {120, 36});
    // Both as wide as the wider caption needs in the installed fonts.
    const int wide = std::max(QFontMetrics(cancel_->font()).horizontalAdvance(cancel_->text()),
                              QFontMetrics(accept_->font()).horizontalAdvance(accept_->text()));
    for (QPushButton* b : {cancel_, accept_})
        b->setFixedWidth(std::max(120, wide + 24));
    row->addWidget(cancel_);
    row->addWidget(accept_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);

    // 450 x 220, or what the text needs in the fonts this machine has.
    const QSize size = layout->sizeHint().expandedTo({450, 220});
    setFixedSize(size);
    centre_prompt(this, centre_on, size);
}

bool ask_trust(QWidget* centre_on, TrustKind kind) {
    // A modal window already open (the start-up "Read Me") keeps the input
    // until it closes: the warning waits for it instead of opening beside it
    // unable to take a click.
    while (QPointer<QWidget> other = QApplication::activeModalWidget()) {
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (!other || !other->isVisible())
                wait.quit();
        });
        poll.start(50);
        wait.exec();
    }
    TrustPrompt prompt(centre_on, kind);
    prompt.raise();
    prompt.activateWindow();
    return prompt.exec() == QDialog::Accepted;
}

} // namespace lumivane::node_editor
