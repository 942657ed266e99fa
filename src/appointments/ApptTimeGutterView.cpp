/*
 * A child widget whose lifetime follows the parent passed to QWidget.
 */
#include "ApptTimeGutterView.h"

ApptTimeGutterView::ApptTimeGutterView(QWidget *parent)
    : QWidget(parent)
{
}
