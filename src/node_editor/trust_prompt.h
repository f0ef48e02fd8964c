#pragma once

#include "node_editor/pipeline_engine.h"

#include <QDialog>

class QPushButton;

namespace lumivane::node_editor {

// The "Security Warning" before the first script or package of a kind:
// "Cancel" or closing it declines, "I Understand" accepts.
class TrustPrompt : public QDialog {
    Q_OBJECT
public:
    // Centred on `centre_on` (the node editor; the screen when null).
    TrustPrompt(QWidget* centre_on, TrustKind kind);
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* accept_button() const { return accept_; }

private:
    QPushButton* cancel_ = nullptr;
    QPushButton* accept_ = nullptr;
};

// Shows the prompt and waits for it (other windows and timers keep running).
bool ask_trust(QWidget* centre_on, TrustKind kind);

} // namespace lumivane::node_editor
