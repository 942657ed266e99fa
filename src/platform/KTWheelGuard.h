#pragma once

#include <QObject>

class QWidget;

// The mouse wheel scrolls the page, not the value under the pointer: a spin box, a time or date
// field, a drop-down list or a slider inside a scroll area (a sheet, a settings page, a dialog's
// scrolled body) takes a wheel turn only while it has the keyboard focus; otherwise the turn goes
// on to the scroll area. The wheel no longer focuses such a control either (a click or Tab does).
// One filter on the application object does it for every window.
class KTWheelGuard : public QObject
{
public:
    // Installs the filter on the application object once; nothing without a QApplication.
    static void install();
    // A control whose value the wheel changes (a scroll bar is the scroll area's own).
    static bool isValueControl(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
