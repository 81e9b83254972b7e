// The window grab: a toolkit window takes the pointer events of another
// window (the compositor), as the legacy windows of the point editors do
// when their "Drag" switch is on (KT_WindowBase::grab, ungrab, grab_event,
// handle_ungrab, grab_event_count).
//
// The host's side is here.  Events for a grabbed window wait in its queue
// until the host delivers them, in order, each to the holder's grab_event;
// while one is handled, grab_event_count() counts those behind it, so a
// holder can act once at the end of a burst.  A test queues a burst and
// delivers it.  A window that holds another's grab or is held is released
// when it is destroyed.  The compositor (CWindowGUI) refuses a window grab
// while a panel's NativeGrab holds its canvas or grab_refused is set; a
// NativeGrab that starts takes the canvas from a window grab
// (kt_take_grab).  The table is shared by every thread under one lock;
// the handlers run on the thread that delivers.
#pragma once

#include "nrv_api.h"
#include "nativegrab.h"
#include "toolkit.h"

// The window holding window's grab, or null.
NRV_API KT_WindowBase* kt_grab_holder(KT_WindowBase* window);
// An event for window's grab waits in its queue (dropped without a holder).
NRV_API void kt_queue_grab_event(KT_WindowBase* window, const XEvent& event);
// Delivers the waiting events to the holder, oldest first; for the
// compositor its relative cursor follows each event.  Returns the number the
// holder used.
NRV_API int kt_deliver_grab_events(KT_WindowBase* window);
NRV_API int kt_waiting_grab_events(KT_WindowBase* window);
// The host takes the grab away: the holder's handle_ungrab runs (it
// normally ungrabs); the grab and its waiting events are gone afterwards in
// any case.
NRV_API void kt_take_grab(KT_WindowBase* window);
// Drops every grab window holds or is held by (its destructor runs this).
NRV_API void kt_forget_grabs(KT_WindowBase* window);
