#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>

namespace lumivane::shell {

// The prompts the window opens of its own accord ("Read Me", a missing file,
// the package warning) one at a time: each waits until the one before it has
// closed, so the one shown is the one that takes the answer.
class PromptTurns : public QObject {
public:
    // Shows a prompt and returns it; null when it decided to show none.
    using Open = std::function<QWidget*()>;

    // Opens now when no prompt is up, else after those before it.
    void show(Open open);
    // A prompt that runs its own event loop: waits for its turn with the
    // events going on, then runs it.
    bool ask(const std::function<bool()>& run);
    // A prompt is up or waiting.
    bool busy() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool up() const;
    void next();

    QPointer<QWidget> current_;
    bool asking_ = false;
    std::deque<Open> waiting_;
};

} // namespace lumivane::shell
