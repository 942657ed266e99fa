#pragma once

class QLayout;

// Empties a layout: every item is taken out; a widget is hidden, unparented and deleted later; a
// nested layout is emptied the same way and deleted later. The layout itself stays. (The schedule
// sheet's clearLayout.)
void apptClearLayout(QLayout *layout);
