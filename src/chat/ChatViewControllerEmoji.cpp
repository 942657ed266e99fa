// The emoji button's pop-up: a fixed grid of emoji that go into the input at the cursor.
#include "ChatViewController.h"

#include "ChatInputTextEdit.h"

#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

// Shows a pop-up menu holding one grid of buttons and puts the clicked button's emoji into
// inputTextEdit. The list of strings is built on the first call and shared afterwards; the menu
// and its buttons are built anew for each showing and end with it.
const QStringList &ChatViewController::pickerEmoji()
{
    static const QStringList emoji = [] {
        // Each entry is a list because one emoji may need several code points: 0x270C is followed
        // by 0xFE0F, the variation selector that asks for the colour form.
        const QList<QList<char32_t>> points{
            {0x1F600}, {0x1F603}, {0x1F604}, {0x1F601}, {0x1F606}, {0x1F605}, {0x1F602}, {0x1F923},
            {0x1F60A}, {0x1F607}, {0x1F642}, {0x1F609}, {0x1F60D}, {0x1F618}, {0x1F60E}, {0x1F914},
            {0x1F610}, {0x1F644}, {0x1F62E}, {0x1F622}, {0x1F62D}, {0x1F621}, {0x1F631}, {0x1F634},
            {0x1F44D}, {0x1F44E}, {0x1F44F}, {0x1F64F}, {0x1F44B}, {0x1F4AA}, {0x270C, 0xFE0F}, {0x1F91D},
            {0x2764, 0xFE0F}, {0x1F494}, {0x1F525}, {0x2B50}, {0x1F389}, {0x1F680}, {0x2705}, {0x274C},
            {0x1F4DE}, {0x1F4C5}, {0x1F4CE}, {0x1F4A1}, {0x2615}, {0x1F355}, {0x1F382}, {0x1F440}};
        QStringList out;
        for (const auto &p : points)
            out << QString::fromUcs4(p.constData(), p.size());
        return out;
    }();
    return emoji;
}

void ChatViewController::showEmojiPicker()
{
    const QStringList &emoji = pickerEmoji();
    QMenu menu(this);
    auto *grid = new QWidget(&menu);
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    QFont font = QApplication::font();
    font.setPixelSize(18);
    font.setWeight(QFont::Normal);
    for (int i = 0; i < emoji.size(); ++i) {
        auto *button = new QToolButton(grid);
        button->setAutoRaise(true);
        button->setText(emoji.at(i));
        button->setFont(font);
        button->setFixedSize(32, 32);
        // Fills rows of eight: index 10 lands in row 1, column 2.
        layout->addWidget(button, i / 8, i % 8);
        const QString e = emoji.at(i);
        // The menu can be captured by reference because exec below blocks while it lives; the
        // emoji is copied, as the loop variable is gone by then.
        connect(button, &QToolButton::clicked, &menu, [this, &menu, e] {
            inputTextEdit->insertPlainText(e);
            // A click on a widget inside a QWidgetAction does not close the menu by itself.
            menu.close();
            if (inputTextEdit->isVisible())
                inputTextEdit->setFocus(Qt::OtherFocusReason);
        });
    }
    auto *action = new QWidgetAction(&menu);
    action->setDefaultWidget(grid);
    menu.addAction(action);
    if (inputTextEdit->isVisible())
        inputTextEdit->setFocus(Qt::OtherFocusReason);
    // Opens upwards: the menu's top is its own height above the button's top edge.
    const QPoint at = emojiButton->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height());
    menu.exec(at);
}
