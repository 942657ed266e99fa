#pragma once

#include <functional>

class QObject;

// Hands a function to the GUI thread's event loop. Always queued, also from the GUI thread, so the
// function never runs inside the caller's stack. Dropped when no application object exists.
void performOnMainThread(std::function<void()> fn);

// As performOnMainThread, but the function is dropped when the context was null when posted or has
// been destroyed before the call runs.
void performOnMainThreadGuarded(QObject *context, std::function<void()> fn);
