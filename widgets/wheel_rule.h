#pragma once
// The wheel rule of the panels: a value control (drop-down list, spin box,
// slider) takes the mouse wheel only while it has the keyboard focus, which the
// user gives it by clicking it or tabbing to it. Otherwise the wheel goes to the
// scroll area the control sits in, so wheeling down a scrolling panel scrolls it
// to its end and never changes a control that slides under the pointer on the way.
// Without a scroll area around it the control lets the wheel pass to its parent.
// A wheel gesture (notches that follow each other within half a second) that
// began by scrolling a panel goes on scrolling it, whatever slides under the
// pointer: even a control the user gave the keyboard does not take the rest.
// A gesture's pauses are measured on one clock: the window system's where the
// notches carry its time (a notch passed on to a panel keeps it), else the rule's
// own.
//
// The rule is one application-wide event filter. It also takes the wheel out of
// the value controls' focus policies when they are polished: a wheel over a
// control must not hand it the focus (and with it the wheel). Scroll bars are not
// value controls here: they keep the wheel. The focus a window hands its first
// control when it opens is not given by the user and does not count.
class QObject;
class QWidget;

// Installs the rule on the running application once; later calls do nothing.
void install_wheel_rule();

// True for the controls the rule governs.
bool is_wheel_value_control(const QWidget* w);
