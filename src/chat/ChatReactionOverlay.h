#pragma once

#include "ChatFillWidget.h"

#include <functional>

// The pill of reaction buttons and Reply that floats over a message bubble. It only reports
// whether the pointer is over it; the chat screen decides when it hides.
class ChatReactionOverlay : public ChatFillWidget
{
    Q_OBJECT
public:
    using ChatFillWidget::ChatFillWidget;

    std::function<void(bool)> hoverChanged;

protected:
    void enterEvent(QEnterEvent *event) override
    {
        ChatFillWidget::enterEvent(event);
        if (hoverChanged)
            hoverChanged(true);
    }
    void leaveEvent(QEvent *event) override
    {
        ChatFillWidget::leaveEvent(event);
        if (hoverChanged)
            hoverChanged(false);
    }
};
