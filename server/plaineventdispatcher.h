#pragma once

class QThread;

// Gives a thread that has not started Qt's own poll() event dispatcher instead of a GLib main
// context. A connection thread wakes once for every request; through GLib that wake-up cost
// about two microseconds more, a quarter of what the bridge adds to a round trip on loopback.
void usePlainEventDispatcher(QThread &thread);
