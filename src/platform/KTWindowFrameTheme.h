#pragma once

#include <QObject>

class QWindow;

// The frame the window manager draws around each of the program's windows (title bar, borders,
// the resize handle along a dialog's bottom edge) follows the appearance too. Qt tells the window
// manager nothing of the program's palette, so on a light desktop those parts stayed light around
// dark windows. On X11 every top-level window carries _GTK_THEME_VARIANT "dark" while the
// appearance is dark, from before it is first mapped, which Mutter and Metacity (and the window
// managers made from them) read to draw their dark frame, also when it changes on a shown window;
// window managers that read no such hint (Openbox, Xfwm) keep their own theme. In the light
// appearance the hint is absent, as it always was. Elsewhere (Wayland, offscreen) nothing is done.
class KTWindowFrameTheme : public QObject
{
public:
    // Installs the filter that marks each new window, once; nothing without an X11 connection.
    static void install();
    // Marks every top-level window there is now and each one made later.
    static void setDark(bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    static void mark(QWindow *window);
};
