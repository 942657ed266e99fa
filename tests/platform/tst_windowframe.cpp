// The window manager's frame around a dialog follows the appearance: under a real X server each
// top-level window carries _GTK_THEME_VARIANT "dark" while the appearance is dark, from before it
// is mapped, and nothing in the light appearance. Read back from the X server itself.
#include "KTAppearance.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
xcb_connection_t *connection()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The window's _GTK_THEME_VARIANT as the server holds it; "(none)" when the window has none.
QByteArray variant(QWidget *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection(), xcb_get_property(connection(), 0, id, atom("_GTK_THEME_VARIANT"), XCB_ATOM_ANY, 0, 64), nullptr);
    QByteArray value("(none)");
    if (reply && reply->type != XCB_ATOM_NONE) {
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
        if (reply->type != atom("UTF8_STRING"))
            value += " (not UTF8_STRING)";
    }
    std::free(reply);
    return value;
}

void setDark(bool dark)
{
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
}

// A dialog as the screens make them: a label and a button box at the bottom.
QDialog *noteDialog(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Add Note"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Enter a note about this number."), dialog));
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog));
    return dialog;
}
} // namespace

class tst_WindowFrame : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> m_main;

    static void shown(QWidget *window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(connection());
        setDark(true);
        m_main = std::make_unique<QWidget>();
        m_main->resize(900, 600);
        shown(m_main.get());
    }

    void cleanup() { setDark(true); }

    void darkDialogsAskForTheDarkFrame()
    {
        QCOMPARE(variant(m_main.get()), QByteArray("dark"));

        // On the native window as soon as it exists: before the window manager takes it on.
        QPointer<QDialog> dialog = noteDialog(m_main.get());
        dialog->winId();
        QCOMPARE(variant(dialog), QByteArray("dark"));
        shown(dialog);
        QCOMPARE(variant(dialog), QByteArray("dark"));

        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Cannot Transfer"),
                                    QStringLiteral("The call could not be transferred."), QMessageBox::Ok, m_main.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(variant(box), QByteArray("dark"));

        // The dialog's own pixels were dark down to its last row already: only the frame was not.
        const QImage picture = dialog->grab().toImage();
        const QColor window = dialog->palette().color(QPalette::Window);
        QCOMPARE(window.name(), QString("#1e1e1e"));
        for (int y = picture.height() - 3; y < picture.height(); ++y)
            QCOMPARE(QColor(picture.pixel(picture.width() / 2, y)).name(), window.name());

        box->close();
        delete dialog;
    }

    void lightLeavesTheFrameAsItWas()
    {
        setDark(false);
        QCOMPARE(variant(m_main.get()), QByteArray("(none)"));
        std::unique_ptr<QDialog> dialog(noteDialog(m_main.get()));
        shown(dialog.get());
        QCOMPARE(variant(dialog.get()), QByteArray("(none)"));
    }

    void liveSwitchReachesOpenDialogs()
    {
        setDark(false);
        std::unique_ptr<QDialog> dialog(noteDialog(m_main.get()));
        shown(dialog.get());
        QCOMPARE(variant(dialog.get()), QByteArray("(none)"));

        setDark(true);
        QCOMPARE(variant(dialog.get()), QByteArray("dark"));
        QCOMPARE(variant(m_main.get()), QByteArray("dark"));

        setDark(false);
        QCOMPARE(variant(dialog.get()), QByteArray("(none)"));
    }

    void menusAndTipsAreLeftAlone()
    {
        // Popups have no frame: they are not marked.
        QWidget popup(nullptr, Qt::Popup);
        popup.resize(100, 60);
        popup.winId();
        QCOMPARE(variant(&popup), QByteArray("(none)"));
    }
};

KT_TEST_MAIN_XVFB(tst_WindowFrame)
#include "tst_windowframe.moc"
