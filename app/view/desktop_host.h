#pragma once
// The application model's host on the desktop: the window framework, its cursor
// files, message boxes and held keys, and the picture views. Programs and tests
// that show windows install it before they make the model.

// Sets the desktop host as the model's host (app/app_host.h); again changes nothing.
void install_desktop_host();
