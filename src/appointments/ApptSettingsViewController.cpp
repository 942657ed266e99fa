/*
 * Passes its parent to QWidget, which deletes the panel with it.
 */
#include "ApptSettingsViewController.h"

ApptSettingsViewController::ApptSettingsViewController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptSettingsViewController::reload()
{
}
