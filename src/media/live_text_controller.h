#pragma once

#include "render/render_inputs.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace lumivane::media {

// How the live text's controls show its state. Any hook may be empty (the
// header button or the interact tab's switch not built).
struct LiveTextView {
    std::function<void(bool shown)> show_indicator; // the header's "Quick Text" button
    std::function<void(bool on)> set_switch;        // "Show Text", without its command
};

// The live text drawn onto the output (`brb_active` and `brb_display_text` in
// the finishing inputs; its size and colour are declared controls) and the
// quick text presets, as the quick text window and the be-right-back controls
// change them. Main thread only.
class LiveTextController {
public:
    using Presets = std::array<std::string, 4>;
    static constexpr const char* kBeRightBack = "   Be right back... ";
    static constexpr const char* kEntryPlaceholder = "Type onto the Live view (hit Enter)...";

    explicit LiveTextController(render::RenderInputs& inputs) : inputs_(inputs) {}
    void set_view(LiveTextView view) { view_ = std::move(view); }
    const LiveTextView& view() const { return view_; }

    // The interact tab's live text row exists (its build took the colour and
    // size); from then on, like once the presets exist, they are the program's.
    void row_built() { row_built_ = true; }
    bool has_controls() const { return presets_.has_value() || row_built_; }

    // `qt_presets`: absent until the window first opens or a profile sets one.
    const std::optional<Presets>& presets() const { return presets_; }
    // Made from the stored texts unless it exists already.
    const Presets& ensure_presets(const Presets& stored);
    // A profile load: element `index` of a list that now exists.
    void set_preset(int index, std::string text);

    // The live entry's key release: any key but Return and keypad Enter shows
    // the whole entry text, or hides the text when the entry is empty.
    void on_key_release(const std::string& entry_text, bool return_key);
    // A preset row's "Select": stores the row's text, then shows or hides as above.
    void select_preset(int index, const std::string& row_text);
    // A key release in a preset row: stores its text, shows nothing.
    void edit_preset(int index, const std::string& row_text);
    // "Clear": hides the text (the switch stays as it is).
    void clear_live_text();
    // "Exit" or the window's close button: hides the text, the switch goes off.
    void close_window();
    // The text drawn while the live text is shown; the state stays as it is.
    void set_display_text(const std::string& text);

    // The "Show Text" switch (with the interact entry's text) or the entry's
    // Enter (without): flips the text on or off.
    void toggle_brb(const std::optional<std::string>& custom_entry_text = std::nullopt);

    bool active() const { return inputs_.finishing.load()->brb_active; }
    std::string display_text() const { return inputs_.finishing.load()->brb_display_text; }

private:
    void show(const std::optional<std::string>& text, bool active);
    render::RenderInputs& inputs_;
    LiveTextView view_;
    std::optional<Presets> presets_;
    bool row_built_ = false;
};

} // namespace lumivane::media
