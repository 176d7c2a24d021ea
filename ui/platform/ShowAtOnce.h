#pragma once

class QWidget;

// Shows a window and sends the request to the window system at once rather
// than when the event loop next runs, so that the window is on its way to
// the screen while the program goes on; it is drawn when the event loop runs.
void ShowAtOnce(QWidget *window);

// Sends the requests made so far to the window system now.
void SendToWindowSystemNow();
