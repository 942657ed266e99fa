#include "AppDelegate.h"

// The video-call wiring: ringing, meetings joined from links, and the engine's shut-down. Until
// the video engine is built, these operations do nothing.

void AppDelegate::installVideoWiring() {}
void AppDelegate::joinVideoMeetingWithCode(const QString &, const QStringList &) {}
void AppDelegate::acceptVideoRing(bool) {}
void AppDelegate::declineVideoRing() {}
void AppDelegate::dismissVideoRing() {}
void AppDelegate::shutDownVideo() {}
void AppDelegate::endVideoSession() {}
