#pragma once
// The stop signals (SIGINT and SIGTERM) of a program that takes them on a thread of its own
// with sigwait rather than in a handler on whatever thread they land on.
//
// Blocking them in main reaches every thread started after, but not a thread that a library
// started before main (JavaScriptCore starts one from its static constructors): the kernel
// delivers a process's signal to any thread that does not block it, and there the default
// action would end the process at once, with no exit path run. So a handler is installed too:
// on such a thread it forwards the signal to the waiting thread, or keeps it for the next wait
// when no thread waits yet.

namespace quorvane::platform {

// Blocks SIGINT and SIGTERM in the calling thread (threads it starts inherit the mask) and
// installs the forwarding handler for the threads that do not block them.
void block_stop_signals();

// Waits for a stop signal and returns it (SIGINT or SIGTERM). One that arrived since
// block_stop_signals while no thread waited is returned at once. The calling thread must block
// the signals (it inherited the mask from the thread that blocked them). One thread waits at a
// time.
int wait_for_stop_signal();

}  // namespace quorvane::platform
