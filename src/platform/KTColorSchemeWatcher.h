#pragma once

#include <QObject>

class QDBusMessage;

// The desktop's light/dark preference. Qt 6.5 and later report it through QStyleHints; older Qt
// does not, so there the value comes from the desktop portal's "org.freedesktop.appearance"
// "color-scheme" setting, read once and then followed through its SettingChanged signal.
class KTColorSchemeWatcher : public QObject
{
    Q_OBJECT
public:
    enum Scheme { Unknown = 0, Light = 1, Dark = 2 };

    static KTColorSchemeWatcher *instance();

    Scheme scheme() const { return m_scheme; }

Q_SIGNALS:
    void colorSchemeChanged(int scheme);

private Q_SLOTS:
    void onPortalSettingChanged(const QDBusMessage &message);

private:
    explicit KTColorSchemeWatcher(QObject *parent);
    void update(Scheme scheme);

    Scheme m_scheme = Unknown;
};
