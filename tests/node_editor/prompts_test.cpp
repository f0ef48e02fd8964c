#include "node_editor/load_choice_popup.h"
#include "node_editor/trust_prompt.h"
#include "shell/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumivane::node_editor;

namespace {
bool has_label(QWidget* w, const QString& text) {
    for (auto* l : w->findChildren<QLabel*>())
        if (l->text() == text)
            return true;
    return false;
}
} // namespace

TEST(TrustPrompt, TextsPerKindAndItsTwoAnswers) {
    {
        TrustPrompt p(nullptr, TrustKind::Script);
        EXPECT_EQ(p.windowTitle(), "Security Warning");
        EXPECT_EQ(p.size(), QSize(450, 220));
        EXPECT_TRUE(has_label(&p, QString::fromUtf8(trust_message(TrustKind::Script))));
        EXPECT_EQ(p.cancel_button()->text(), "Cancel");
        EXPECT_EQ(p.accept_button()->text(), "I Understand");
        QTimer::singleShot(0, p.accept_button(), &QPushButton::click);
        EXPECT_EQ(p.exec(), QDialog::Accepted);
    }
    TrustPrompt p(nullptr, TrustKind::Package);
    EXPECT_TRUE(has_label(&p, QString::fromUtf8(trust_message(TrustKind::Package))));
    QTimer::singleShot(0, p.cancel_button(), &QPushButton::click);
    EXPECT_EQ(p.exec(), QDialog::Rejected);
    TrustPrompt closed(nullptr, TrustKind::Package);
    QTimer::singleShot(0, &closed, &QDialog::close);
    EXPECT_EQ(closed.exec(), QDialog::Rejected) << "closing it counts as cancel";
}

TEST(LoadChoicePopup, FilterUnlessBothIsChosen) {
    {
        LoadChoicePopup p(nullptr, "v89");
        EXPECT_EQ(p.windowTitle(), "Load Package");
        EXPECT_TRUE(has_label(&p, "File saved in App v89"));
        QTimer::singleShot(0, p.both_button(), &QPushButton::click);
        p.exec();
        EXPECT_EQ(p.load_choice(), "both");
    }
    LoadChoicePopup p(nullptr, "v89");
    QTimer::singleShot(0, &p, &QDialog::close);
    p.exec();
    EXPECT_EQ(p.load_choice(), "filter");
}

// The prompts are drawn for a narrower face than this machine may have: every
// button must still show its whole caption and stay inside its window.
TEST(Prompts, EveryButtonShowsItsWholeCaption) {
    lumivane::shell::apply_theme(*static_cast<QApplication*>(QCoreApplication::instance()));
    TrustPrompt script(nullptr, TrustKind::Script);
    TrustPrompt package(nullptr, TrustKind::Package);
    LoadChoicePopup choice(nullptr, "v89");
    for (QDialog* d : std::initializer_list<QDialog*>{&script, &package, &choice}) {
        d->show();
        QCoreApplication::processEvents();
        for (auto* b : d->findChildren<QPushButton*>()) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            EXPECT_TRUE(d->rect().contains(b->geometry())) << b->text().toStdString();
        }
        d->hide();
    }
}
