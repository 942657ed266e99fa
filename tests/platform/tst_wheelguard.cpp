#include "KTTestWheel.h"
#include "KTWheelGuard.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>

// The wheel over a value control in a scrolled page: the page scrolls unless the control has the
// focus; a control outside any scroll area keeps Qt's behaviour.
class tst_WheelGuard : public QObject
{
    Q_OBJECT

    // A short window scrolling a tall page: the controls at its top, a text field to hold the
    // focus elsewhere, and one drop-down list outside the scroll area.
    struct Page
    {
        QWidget window;
        QScrollArea *area = nullptr;
        QLineEdit *elsewhere = nullptr;
        QComboBox *outside = nullptr;
        QList<QWidget *> controls;

        Page()
        {
            window.resize(360, 240);
            auto *layout = new QVBoxLayout(&window);
            elsewhere = new QLineEdit(&window);
            outside = new QComboBox(&window);
            outside->addItems({"one", "two", "three"});
            area = new QScrollArea(&window);
            area->setWidgetResizable(true);
            layout->addWidget(elsewhere);
            layout->addWidget(outside);
            layout->addWidget(area, 1);
            auto *body = new QWidget;
            body->setMinimumHeight(2000);
            auto *column = new QVBoxLayout(body);
            auto *spin = new QSpinBox;
            spin->setValue(5);
            auto *time = new QTimeEdit(QTime(8, 0));
            auto *dateTime = new QDateTimeEdit(QDateTime(QDate(2026, 3, 15), QTime(9, 30)));
            auto *list = new QComboBox;
            list->addItems({"8:00 AM", "8:30 AM", "9:00 AM", "9:30 AM"});
            auto *slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 100);
            slider->setValue(50);
            controls = {spin, time, dateTime, list, slider};
            for (QWidget *control : std::as_const(controls))
                column->addWidget(control);
            column->addStretch(1);
            area->setWidget(body);
            window.show();
        }
    };

    static QString valueOf(QWidget *control)
    {
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(control))
            return spin->text();
        if (auto *combo = qobject_cast<QComboBox *>(control))
            return combo->currentText();
        return QString::number(qobject_cast<QAbstractSlider *>(control)->value());
    }

private Q_SLOTS:
    void initTestCase() { KTWheelGuard::install(); }

    void controls_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("spin box") << 0;
        QTest::newRow("time field") << 1;
        QTest::newRow("date and time field") << 2;
        QTest::newRow("drop-down list") << 3;
        QTest::newRow("slider") << 4;
    }
    void controls()
    {
        QFETCH(int, index);
        Page page;
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        QWidget *control = page.controls.at(index);
        page.elsewhere->setFocus();
        QScrollBar *bar = page.area->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        const QString before = valueOf(control);

        // Unfocused: the page scrolls, the value stays and the focus stays where it was.
        KTTestWheel::turn(control, 1);
        QCOMPARE(valueOf(control), before);
        QVERIFY(bar->value() > 0);
        QVERIFY(page.elsewhere->hasFocus());

        // Focused (a click or Tab): the turn is the control's.
        bar->setValue(0);
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(control->hasFocus());
        KTTestWheel::turn(control, 1);
        QVERIFY2(valueOf(control) != before, qPrintable(valueOf(control)));
        QCOMPARE(bar->value(), 0);
    }

    // Outside a scroll area there is no page to scroll: the wheel still turns the value, without
    // taking the focus.
    void outsideScrollArea()
    {
        Page page;
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        page.elsewhere->setFocus();
        KTTestWheel::turn(page.outside, 1);
        QCOMPARE(page.outside->currentText(), QString("two"));
        QVERIFY(page.elsewhere->hasFocus());
    }
};

QTEST_MAIN(tst_WheelGuard)
#include "tst_wheelguard.moc"
