#pragma once

#include <QString>
#include <functional>

class ApptLabel;
class QBoxLayout;
class QPushButton;
class QScrollArea;
class QWidget;

// The frame every side tile shares: the header row (title, an optional action button, the close
// button) and a frameless scroll area for the body.

// Adds the header row to the tile's layout: the title (15 px, weight 300, primary, stretch 1), the
// extra button when given, and a flat 24 x 24 close button ("xmark", secondary colour, following
// the appearance) that runs `close`. The close button is returned through `closeButton`.
ApptLabel *apptAddTileHeader(QWidget *tile, QBoxLayout *tileLayout, const QString &title, int spacing,
                             QPushButton *extraButton, QPushButton **closeButton, std::function<void()> close);

// A frameless, resizable scroll area without horizontal scroll bar or viewport fill.
QScrollArea *apptTileScrollArea(QWidget *tile);
