#pragma once

// Keys pressed as a person presses them, through the X server's test extension (under Xvfb). Tests
// of shortcuts use it: the offscreen platform delivers only the exact key combination.
#include <QList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Presses the keys in order and releases them in reverse, as a person's hand does.
inline void pressChord(Display *display, const QList<KeySym> &keys)
{
    for (KeySym key : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XFlush(display);
}
