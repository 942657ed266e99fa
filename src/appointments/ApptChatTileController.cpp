/*
 * A plain child widget: the parent given at construction deletes it.
 */
#include "ApptChatTileController.h"

ApptChatTileController::ApptChatTileController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptChatTileController::adoptSharedChatView(QWidget *chatView)
{
    Q_UNUSED(chatView)
}

void ApptChatTileController::shutdown()
{
}
