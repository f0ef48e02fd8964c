#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace lumivane::shell {

struct SplashGeometry {
    int width = 440;
    int height = 600;
    int x = 0;
    int y = 0;
};
// Size and position of the splash, in logical pixels, for a screen given in
// device pixels and its display scale.
SplashGeometry splash_geometry(int device_w, int device_h, double scale);

// The embedded logo picture (PNG as base64 text).
const char* logo_base64();

struct LogoImages {
    QPixmap logo;       // fits 320 x 200
    QPixmap logo_small; // fits 258 x 161
};
// Decodes a base64 PNG and scales it down (never up). Throws on failure.
LogoImages decode_logo(const QByteArray& base64_text);

// The splash: logo, status line and start-up console in a centred column.
class SplashFrame : public QWidget {
    Q_OBJECT
public:
    // `logo_text` is the base64 logo; a logo that cannot be decoded shows the
    // fallback text instead.
    SplashFrame(QWidget* parent, const QByteArray& logo_text);

    void append_console(const QString& text);
    QPlainTextEdit* console() const { return splash_tb; }
    QLabel* status_label() const { return status_; }
    QVBoxLayout* column_layout() const { return column_layout_; }
    bool has_logo() const { return !logo_img.isNull(); }

    QPixmap logo_img;
    QPixmap logo_img_small; // null when the logo failed
    QPlainTextEdit* splash_tb = nullptr;

private:
    QLabel* status_ = nullptr;
    QVBoxLayout* column_layout_ = nullptr;
};

// The splash is sized for what it held at first; a row added below its console
// (a prompt, the camera error) grows the window, centred, up to the screen.
void fit_splash_height(QWidget& window, QWidget& splash);

} // namespace lumivane::shell
