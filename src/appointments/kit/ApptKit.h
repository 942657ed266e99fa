#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

class QFrame;
class QPainter;
class QPushButton;
class QWidget;

// The look every appointment screen, sheet, popover and painted grid shares: colour roles that
// follow the light/dark appearance, fonts, small and link buttons, popover placement and the
// alert dialog. Nothing is kept between calls: colours and fonts are read from the application
// palette and font each time, so a widget that paints with them follows an appearance switch.
// GUI thread only.

// Roles 0..3 are the palette's WindowText at a fixed alpha, 4..6 palette colours, 7..10 fixed
// colours per appearance, 11 white. Any other value gives WindowText unchanged.
enum class ApptColorRole : int {
    PrimaryText = 0,
    SecondaryText = 1,
    TertiaryText = 2,
    Separator = 3,
    Base = 4,
    Window = 5,
    Accent = 6,
    Red = 7,
    Green = 8,
    Teal = 9,
    Blue = 10,
    White = 11,
};

// Appearance and colour.
bool apptIsDarkAppearance();
QColor apptColor(ApptColorRole role);
// A copy with the alpha replaced (clamped to 0..1; NaN gives 0).
QColor apptColorWithAlpha(const QColor &color, double alpha);
// Sets the widget's ButtonText to the role's colour now and again after every appearance switch,
// for as long as the widget lives. Binding again replaces the role.
void apptBindButtonTextColor(QWidget *widget, ApptColorRole role);
// The re-colouring step of a bound widget (run by the appearance switch).
void apptRefreshButtonTextColor(QWidget *widget, ApptColorRole role);
// apptBindButtonTextColor, nothing for a null widget.
void apptSetButtonColorRole(QWidget *widget, ApptColorRole role);

// Fonts and text.
// The application font at the pixel size (rounded half away from zero, at least 1) and weight
// (300 light, 400 normal, 500 medium, 600 demibold, 700 bold).
QFont apptFont(double pixelSize, int weight);
QFont apptItalicFont(double pixelSize);
double apptTextWidth(const QString &text, const QFont &font);
// One line of text in the rectangle, at the top, with the caller's alignment; elided at the right
// to the rectangle's width when elide is set. Nothing for empty text or a rectangle of no width.
void apptDrawText(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font,
                  const QColor &color, int flags, bool elide);

// Painting tall shapes. Qt's raster engine hands a fill of more than about 96 spans (rows, or
// edge runs of an antialiased shape) to its thread pool and waits for it; on a busy machine that
// wait costs far more than the fill itself, hundreds of times per grid paint. These fill or paint
// in bands of a few rows instead, which draws the same pixels.
void apptFillRect(QPainter *painter, const QRectF &rect, const QColor &color);
// Runs paint once per band of the area (clipped to the band); paint draws as it would in one go.
void apptPaintInBands(QPainter *painter, const QRectF &area, const std::function<void()> &paint);

// Buttons.
// 22 px high, at least 40 px wide, 11 px text.
QPushButton *apptSmallButton(const QString &text, QWidget *parent);
// A flat button that reads as a link in the accent colour.
QPushButton *apptLinkButton(const QString &text, QWidget *parent, double pixelSize);

// Popovers and alerts.
// Shows the top-level popup beside the rectangle (in the anchor's coordinates): to its right,
// else to its left, else centred on it; vertically centred on it; always inside the screen's
// available area. Nothing when popup or anchor is null.
void apptShowPopover(QWidget *popup, QWidget *anchor, const QRect &rect);
// The popover frame every appointment popover shares: a frameless popup panel of a fixed width.
void apptSetUpPopoverFrame(QFrame *frame, int width);
// Opens a modal question without blocking and reports the pressed button's index, or -1 when
// the dialog was closed any other way (Escape, the window's close button), once, to completion.
// Index 0 stands at the right, each higher index further left; no titles give one "OK".
// defaultIndex names the button that Return presses (0 when not given or out of range): callers
// whose index 0 does something irreversible pass the index of their safe button. The message and
// detail are shown as plain text; extra, when given, is reparented into the dialog under them.
void apptShowAlert(QWidget *parent, const QString &message, const QString &detail, const QStringList &buttons,
                   std::function<void(int)> completion, QWidget *extra = nullptr, int defaultIndex = 0);

// Service addresses. Opens the text (read in tolerant mode) with the desktop only when it is an
// http or https address with a host; anything else (file:, javascript:, smb:, data:, no host…) is
// logged under the tag and refused. True when the address was handed to the desktop.
bool apptOpenWebAddress(const QString &address, const QString &logTag);
bool apptIsWebAddress(const QString &address);
