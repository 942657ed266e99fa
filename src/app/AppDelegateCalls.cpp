#include "AppDelegate.h"

// The controller's side of the call road: the incoming-call window, the dial popover, the
// in-call controls and the call-state dispatcher. Until they are built here, the call screens
// are created and connected, and their requests do nothing.

void AppDelegate::showDialPopover() {}
void AppDelegate::showDialer() {}
void AppDelegate::ensureDialPopover() {}
void AppDelegate::ensureIncomingCallWindow() {}
void AppDelegate::hideIncomingCallWindow() {}
void AppDelegate::sipManagerIncomingCall(const SIPCallInfo &) {}
void AppDelegate::sipManagerCallStateChanged(const SIPCallInfo &) {}
void AppDelegate::sipManagerMediaActive(const SIPCallInfo &) {}
void AppDelegate::sipManagerCallsUpdated(const QList<SIPCallInfo> &) {}
void AppDelegate::dialViewDidRequestCall(const QString &) {}
void AppDelegate::dialViewDidRequestStart() {}
void AppDelegate::callViewDidRequestHold() {}
void AppDelegate::toggleMuteActiveCall() {}
void AppDelegate::hangUpActiveCall() {}
void AppDelegate::callViewDidRequestKeypad() {}
void AppDelegate::callViewDidRequestTransfer() {}
void AppDelegate::callViewDidRequestConference() {}
void AppDelegate::callViewDidRequestAudio() {}
void AppDelegate::callViewDidRequestContact() {}
void AppDelegate::incomingViewDidAnswer() {}
void AppDelegate::incomingViewDidReject() {}
void AppDelegate::showIncomingCallWindowIfRinging() {}
